// Quorliod: construction, start-up (signals, the gate, the three workers,
// registration with quorld, the client port), the SIGTERM handler and the
// main thread's poll loop: client registration, relaying to and from
// quorld, and lost clients. See Quorliod.h.
#include "Quorliod.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Clock.h"
#include "QuorldRc.h"
#include "QuorliodTimes.h"
#include "QuorliodTrace.h"
#include "Settings.h"
#include "SocketIo.h"

// Runs the main thread of a gateway between quorld and the I/O clients of this host. init() must
// come before main(): it starts the workers, registers with quorld and opens the client port, and
// main() then serves all sockets from one poll loop. A new connection waits in pending, where
// servePending(), answerPending() and writePending() read its line and answer it; joinClient()
// moves it to io_clients and client_fds, and client_close() takes it out again. Messages from
// quorld go into nm_in_queue, and those for quorld leave from nm_out_queue. io_clients_mutex
// guards the registry, while timed_op_mutex is a gate that this thread holds as long as no
// statistics client is registered.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_EIOD;

const std::string Quorliod::NM_IO_TRACE_FILE = "/var/qwt/quorl/NmTrace.Iod";

// Set by init() for the SIGTERM handler, which gets no object to reach the trace through. While it
// is null the handler just ends the process.
NmTrace* quorliod_nm_tr_ptr = nullptr;

// SIGTERM: note the signal in the trace file and end at once with 0. Only
// async-signal-safe work: one write(2) of a fixed text, then _exit.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  NmTrace* tr = quorliod_nm_tr_ptr;
  if (tr != nullptr) tr->writeFromSignal("Quorliod-handler_sigTerm: got SIGTERM.");
  _exit(0);
}

// pthread_create() takes a plain function, so each of these three wrappers casts its argument back
// to the Quorliod that init() passed and runs that worker's method.
void* c_process_quorld_thr(void* obj) {
  return static_cast<Quorliod*>(obj)->process_quorld_thr(obj);
}
void* c_process_eio_thr(void* obj) {
  return static_cast<Quorliod*>(obj)->process_eio_thr(obj);
}
void* c_process_timed_op_thr(void* obj) {
  return static_cast<Quorliod*>(obj)->process_timed_op_thr(obj);
}

namespace {

// Adds O_NONBLOCK to the flags already set, so that the others are kept.
void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Deadlines and rests are counted on the monotonic clock, so setting the system's time does not
// move them.
int64_t nowMs() {
  return quorl::clock().monotonicMillis();
}

}  // namespace

Quorliod::Quorliod() : NmDaemon("QUORLIOD", NM_IO_TRACE_FILE) {
  if (pthread_mutex_init(&io_clients_mutex, nullptr) != 0) throw -1;
  // The destructor does not run for an object whose constructor throws, so the first mutex has to
  // be given back here before the throw.
  if (pthread_mutex_init(&timed_op_mutex, nullptr) != 0) {
    pthread_mutex_destroy(&io_clients_mutex);
    throw -1;
  }
}

// The process never ends through here once the workers run (QuorliodMain
// ends it with _exit, so that no queue is destroyed under a thread that still
// uses it); an object that was never started only gives back its sockets.
Quorliod::~Quorliod() {
  if (quorld_fd != -1) close(quorld_fd);
  if (listen_fd != -1) close(listen_fd);
  for (auto& p : pending) close(p.fd);
  for (int fd : client_fds) close(fd);
  // Destroying a mutex that a running thread may still use is undefined, so both are given back
  // only when no worker was recorded.
  if (threads.empty()) {
    pthread_mutex_destroy(&timed_op_mutex);
    pthread_mutex_destroy(&io_clients_mutex);
  }
}

// The order matters: the gate is closed before the workers start, the workers exist before
// registration, and the client port opens last, so that no client is accepted without a link to
// quorld. Returns 0, or the code of the first step that failed; workers already started keep
// running then.
int Quorliod::init() {
  int rc = NmDaemon::init();
  if (rc != 0) return rc;
  quorliod_nm_tr_ptr = &nm_trace;
  // With SIGCHLD ignored, ended child processes leave no zombies and need no wait().
  signal(SIGCHLD, SIG_IGN);
  // A write to a client that has gone fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);

  // Locked before the timed-operations worker exists, so that the worker cannot get it first.
  // joinClient() unlocks it for the first statistics client and client_close() locks it again
  // after the last. A mutex must be unlocked by the thread that locked it, so init() and main()
  // have to run on the same thread.
  int lrc = pthread_mutex_lock(&timed_op_mutex);
  if (lrc != 0) {
    IOD_TRACE(appl_name, "Quorliod::init: Could not lock timed_op_mutex. rc=%d.", lrc);
    return CMD_FAILED;
  }
  // Records that this thread holds the gate, so that it is not locked or unlocked twice.
  got_timed_op_mutex = true;

  nm_in_queue.nameQueue("nm_in_queue");
  nm_in_queue.signalQueue();

  // One row for each worker. The texts are used as format strings from a variable, which is why
  // the format warning is switched off below: keep exactly one %lu in each ok_text and one %d in
  // each fail_text.
  const struct {
    void* (*entry)(void*);
    const char* ok_text;
    const char* fail_text;
  } workers[] = {
      {c_process_quorld_thr,
       "Quorliod::init: Started thread %lu handling incoming NmMsg asynchronous from quorld.",
       "Quorliod::init: Could not create thread handling incoming NmMsg asynchronous from quorld. "
       "rc=%d."},
      {c_process_eio_thr, "Quorliod::init: Started thread %lu handling incoming IO requests.",
       "Quorliod::init: Could not create thread handling incoming IO requests. rc=%d."},
      {c_process_timed_op_thr, "Quorliod::init: Started thread %lu handling timed operations.",
       "Quorliod::init: Could not create thread handling timed operations. rc=%d."},
  };
  for (const auto& w : workers) {
    pthread_t thr;
    int prc = pthread_create(&thr, nullptr, w.entry, this);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (prc != 0) {
      IOD_TRACE(appl_name, w.fail_text, prc);
      return NM_FAIL_THREAD_CREATE;
    }
    addThread(static_cast<unsigned long>(thr));
    IOD_TRACE(appl_name, w.ok_text, static_cast<unsigned long>(thr));
#pragma GCC diagnostic pop
  }

  rc = registerQuorl();
  IOD_TRACE(appl_name, "Quorliod::init: registered to quorld socket=%d, my source id=%d rc=%d.",
            quorld_fd, my_source_id, rc);
  if (rc != 0) return rc;
  struct rlimit nofile;
  // Stands when the limit cannot be read or is infinite. Otherwise the soft limit counts, cut to
  // 1048576 (1 << 20) so that the result fits an int.
  long limit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<long>(std::min<rlim_t>(nofile.rlim_cur, 1 << 20));
  }
  // Keeps some descriptors back from the clients, yet allows at least one client however low the
  // limit is.
  client_limit = static_cast<int>(std::max<long>(1, limit - RESERVED_DESCRIPTORS));
  rc = listenClients();
  IOD_TRACE(appl_name, "Quorliod::init: started listen socket=%d to clients rc=%d.", listen_fd, rc);
  IOD_TRACE(appl_name, "Quorliod::init: at most %d clients at once.", client_limit);
  return rc;
}

// Connects to quorld as a plug-in of type QUORL_EIOD. quorld_fd gets the socket only on success
// and is -1 after a failure; my_source_id is the sender that joinClient() puts into its requests.
int Quorliod::registerQuorl() {
  NmMsg msg(appl_name, &nm_trace);
  int fd = -1;
  int rc = msg.clientConnect(fd, QUORL_EIOD, true, quorliod_times::CONNECT_ATTEMPTS);
  if (rc != 0) {
    quorld_fd = -1;
    IOD_TRACE(appl_name, "Quorliod::registerQuorl: failed clientConnect. rc=%d", rc);
    return rc;
  }
  // The loop reads and writes quorld's messages in parts: a message that
  // arrives or leaves in parts never holds it.
  setNonBlocking(fd);
  quorld_fd = fd;
  my_source_id = msg.getSourceId();
  IOD_TRACE(appl_name, "Quorliod::registerQuorl: my pluggin source_id=%d", my_source_id);
  return 0;
}

// Called by init(), and by main() to replace a listen socket that reported an error. Both failure
// returns leave listen_fd at -1, so that no closed number stays behind.
int Quorliod::listenClients() {
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    int err = errno;
    listen_fd = -1;
    IOD_TRACE(appl_name, "Quorliod::listenClients: Failed open socket. errno=%d, str=%s.", err,
              strerror(err));
    return NM_FAIL_OPEN_LISTEN_SOC;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // The port is open on every address of the host; acceptClient() then closes connections that
  // isSameTrell() does not accept.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(quorl::settings::ioPort());
  int one = 1;
  // Lets a restarted daemon bind while connections of the previous run are still in TIME_WAIT. A
  // failure is only traced, since bind() may succeed without it.
  if (setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    int err = errno;
    IOD_TRACE(appl_name, "Quorliod::listenClients: Failed setsockopt. errno=%d, str=%s.", err,
              strerror(err));
  }
  // Counts the pauses, not the attempts: if BIND_RETRIES were 2, bind() would be tried three times
  // with two pauses between, and the third failure would end it.
  unsigned retry = 0;
  while (bind(listen_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved at once, because the sleep and the trace before its use may change errno.
    int err = errno;
    if (retry >= static_cast<unsigned>(quorliod_times::BIND_RETRIES)) {
      close(listen_fd);
      listen_fd = -1;
      IOD_TRACE(appl_name, "failed bind");
      return NM_FAIL_LISTEN_SOC_BIND;
    }
    quorl::clock().sleepSeconds(quorliod_times::BIND_RETRY_PAUSE);
    IOD_TRACE(appl_name,
              "Quorliod::listenClients: Failed bind socket to local address. errno=%d, str=%s "
              "retry=%u.",
              err, strerror(err), retry);
    ++retry;
  }
  listen(listen_fd, LISTEN_TO_N_NEW_CLIENTS);
  // A connection can vanish between poll() and accept4(); on a blocking socket the accept would
  // then hold the whole loop until the next client came.
  setNonBlocking(listen_fd);
  IOD_TRACE(appl_name, "Quorliod::listenClients: listen socket fd =%u. ",
            static_cast<unsigned>(listen_fd));
  return 0;
}

// A connection made within one host normally has the same address at both ends, for example
// loopback and loopback. Ports are not compared. A failed call or an address other than IPv4 gives
// false, so the connection is refused in doubt.
bool Quorliod::isSameTrell(int fd) {
  struct sockaddr_in peer, local;
  socklen_t plen = sizeof peer, llen = sizeof local;
  memset(&peer, 0, sizeof peer);
  memset(&local, 0, sizeof local);
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &plen) != 0) return false;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &llen) != 0) return false;
  if (peer.sin_family != AF_INET || local.sin_family != AF_INET) return false;
  return peer.sin_addr.s_addr == local.sin_addr.s_addr;
}

// ---------------------------------------------------------------------------
// The poll loop

int Quorliod::main() {
  // main() returns -1 for errors it cannot go on from; a closed or broken link to quorld ends the
  // process with status 0 instead.
  if (listen_fd < 0 && quorld_fd < 0) {
    IOD_TRACE(appl_name, "Quorliod::main: nothing to poll. exit.");
    return -1;
  }
  IOD_TRACE(appl_name, "Quorliod::main: start poll on listen_fd=%d and quorld_fd=%d", listen_fd,
            quorld_fd);
  // Lives outside the loop because a message may arrive over several turns: the part already read
  // stays here until queueEvent() has the rest.
  NmMsg incomplete_msg(appl_name, &nm_trace);
  const short in_events = POLLIN | POLLPRI;
  std::vector<struct pollfd> fds;
  for (;;) {
    // The list: the listen socket, quorld, the connections awaiting their
    // answer, then the registered clients.
    fds.clear();
    int64_t now = nowMs();
    int timeout = quorliod_times::MAIN_POLL_MS;
    // A resting listen socket is left out (poll passes over a negative
    // descriptor) until its pause is over.
    bool resting = now < accept_resume;
    // The listen socket is always entry 0 and quorld entry 1, even while the first is resting,
    // because the results are found by position after poll().
    fds.push_back({resting ? -1 : listen_fd, in_events, 0});
    // Wakes just after the rest is over: with 500 ms left, poll() waits 501 ms at the most.
    if (resting) timeout = static_cast<int>(std::min<int64_t>(timeout, accept_resume - now + 1));
    short qev = in_events;
    // Asked for only while a write is unfinished. A socket with room is always ready for output,
    // so a constant POLLOUT would make the loop spin.
    if (quorld_write_waiting) qev |= POLLOUT;
    fds.push_back({quorld_fd, qev, 0});
    for (const auto& p : pending) {
      fds.push_back({p.fd, static_cast<short>(p.answering ? POLLOUT : POLLIN), 0});
      // A deadline already past gives 0, so poll() waits 1 ms at the most and servePending() can
      // end the connection.
      int64_t left = std::max<int64_t>(0, p.deadline - now);
      timeout = static_cast<int>(std::min<int64_t>(timeout, left + 1));
    }
    // Equals 2 plus the number of pending connections in this list; the code after poll() splits
    // the results at this index.
    const size_t first_client = fds.size();
    for (int fd : client_fds) fds.push_back({fd, in_events, 0});

    int out_size = nm_out_queue.sizeQueue(nm_trace, appl_name);
    // Queued output goes out in a turn in which nothing else is ready;
    // a write to quorld that could not finish waits for POLLOUT instead.
    bool want_output = out_size >= 1 && !quorld_write_waiting;
    if (want_output) timeout = 0;
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      // After a signal the results are not valid, so the turn starts again with a new list.
      if (errno == EINTR) continue;
      IOD_TRACE(appl_name, "Quorliod::main: poll error. Exit.");
      return -1;
    }
    bool simulated_out = false;
    if (n == 0 && want_output) {
      IOD_TRACE(appl_name, "Simulate output on fd=%d off=%d sz=%d", quorld_fd, 1, out_size);
      simulated_out = true;
    }

    // The listen socket.
    short lrev = fds[0].revents;
    // A resting socket does not get here, as poll() sets no events for a negative descriptor.
    if ((lrev & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      close(listen_fd);
      listen_fd = -1;
      if (listenClients() != 0) {
        IOD_TRACE(appl_name, "Quorliod::main: socket fatal error on listen GUI=%u. exit.",
                  static_cast<unsigned>(fds[0].fd));
        return -1;
      }
    } else if ((lrev & POLLIN) != 0) {
      acceptClient();
    }

    // quorld. Data that came with a hang-up is read first; the read then
    // meets the end of the stream.
    short qrev = fds[1].revents;
    if ((qrev & (POLLIN | POLLPRI)) != 0) {
      IOD_TRACE(appl_name, "Quorliod::main: Input from socket=%u",
                static_cast<unsigned>(quorld_fd));
      // 1 means that the stream ended or failed, a negative value that nm_in_queue did not take
      // the message. The first ends the process by _exit(), which runs no destructors while the
      // workers still use the object.
      int rc = queueEvent(incomplete_msg);
      if (rc == 1) {
        IOD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
        close(quorld_fd);
        _exit(0);
      }
      if (rc != 0) {
        IOD_TRACE(appl_name, "Quorliod::main: quorld socket=%u fatal error. exit.",
                  static_cast<unsigned>(quorld_fd));
        close(quorld_fd);
        IOD_TRACE(appl_name, "Quorliod::main: total fail. exit");
        return -1;
      }
    } else if ((qrev & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      IOD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
      close(quorld_fd);
      _exit(0);
    }
    // Either way sendQuorld() runs once, so at most one message leaves in a turn.
    if ((qrev & POLLOUT) != 0 || simulated_out) {
      IOD_TRACE(appl_name, "Quorliod::main: output on socket=%u", static_cast<unsigned>(quorld_fd));
      if (sendQuorld() < 0) {
        IOD_TRACE(appl_name, "Quorliod::main: fatal error after sendQuorld(). exit.");
        return -1;
      }
    }

    // Connections awaiting their answer; each also ends at its deadline.
    // Records accepted in this turn (after the list was built) wait for the
    // next one.
    const size_t polled_pending = first_client - 2;
    std::vector<PendingClient> still;
    still.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      short rev = i < polled_pending ? fds[2 + i].revents : 0;
      // On false the socket has been closed or handed to client_fds, so the record can be dropped
      // without losing a descriptor.
      if (servePending(pending[i], rev)) still.push_back(std::move(pending[i]));
    }
    pending.swap(still);

    // Registered clients send nothing: any byte, the end of the stream or
    // an error is their departure.
    std::vector<int> gone;
    // Goes by the list as it was polled: a client that joined in this turn is not in it and is
    // first looked at in the next.
    for (size_t i = first_client; i < fds.size(); ++i) {
      if (fds[i].revents != 0) gone.push_back(fds[i].fd);
    }
    for (int fd : gone) {
      if (client_close(fd) < 0) return -1;
    }
  }
}

// ---------------------------------------------------------------------------
// Client registration

void Quorliod::acceptClient() {
  // Within an episode without descriptors, each try is no news.
  if (accept_failures == 0) {
    IOD_TRACE(appl_name, "Quorliod::main: New client on listen_socket %u.",
              static_cast<unsigned>(listen_fd));
  }
  // Takes one connection in a turn; others waiting keep the socket readable for the next.
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  const int64_t rest = quorl::settings::scaledMillis(quorliod_times::ACCEPT_PAUSE);
  if (quorl::acceptMustRest(err)) {
    // The connection stays queued and the socket readable: rest it, and
    // tell the episode as it starts and, with its count, as it ends.
    if (accept_failures == 0) {
      IOD_TRACE(appl_name, "Quorliod::main: accept() failed, errno=%d: %s", err,
                quorl::acceptRestBegins(err, rest).c_str());
    }
    ++accept_failures;
    accept_errno = err;
    accept_resume = nowMs() + rest;
    return;
  }
  // Any result that needs no rest ends the episode, even a failure of another kind.
  if (accept_failures > 0) {
    IOD_TRACE(appl_name, "Quorliod::main: accept() failed, errno=%d, %s", accept_errno,
              quorl::acceptRestEnded(accept_errno, accept_failures, rest).c_str());
    accept_failures = 0;
  }
  if (fd < 0) {
    // These mean that no connection was there to take or that a signal came in between, so there
    // is nothing to report.
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      IOD_TRACE(appl_name, "Quorliod::main: accept() failed, errno=%d", err);
    }
    return;
  }
  IOD_TRACE(appl_name, "Quorliod::main: New local connection on socket %u.",
            static_cast<unsigned>(fd));
  if (!isSameTrell(fd)) {
    IOD_TRACE(appl_name, "Quorliod::main: connection on socket %d is not from this host. Closed.",
              fd);
    close(fd);
    return;
  }
  setNonBlocking(fd);
  // Waiting and registered connections hold one descriptor each, so both count: with a limit of
  // 1000, 990 registered and 10 waiting, the next one is refused.
  if (pending.size() + client_fds.size() >= static_cast<size_t>(client_limit)) {
    // No room left under the descriptor limit: refused before its line,
    // with the one answer a client understands.
    IoCmd refusal;
    refusal.acknowledge(IoCmd::CMD_ACK_FAILED);
    std::string line = refusal.lineBytes(1);
    // Tried once and without waiting, so that a refused client cannot hold the loop; the line is
    // just seven bytes, "fail 1" and its NUL.
    ssize_t n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    IOD_TRACE(appl_name, "Quorliod::main: socket=%d is past the limit of %d clients: %s. Closed.",
              fd, client_limit, n == static_cast<ssize_t>(line.size()) ? "fail 1" : "no answer");
    close(fd);
    return;
  }
  PendingClient p;
  p.fd = fd;
  // Covers the registration line only. answerPending() sets a new deadline for the answer, so a
  // connection may wait here for up to about twice the limit.
  p.deadline = nowMs() + quorl::settings::scaledMillis(quorliod_times::IO_LINE_LIMIT);
  pending.push_back(std::move(p));
}

// Takes one waiting connection as far as it can go without blocking; with revents 0 only the
// deadline is checked. True keeps the record in pending, false means that it is finished.
bool Quorliod::servePending(PendingClient& p, short revents) {
  if (p.answering) {
    // Error events lead to a write as well: the failing send() supplies the errno for the trace,
    // and writePending() closes the socket.
    if ((revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0 && writePending(p)) return false;
    if (nowMs() >= p.deadline) {
      IOD_TRACE(appl_name, "Quorliod::main: answer to socket=%d not written in time. Closed.",
                p.fd);
      close(p.fd);
      return false;
    }
    return true;
  }
  if ((revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) != 0) {
    char buf[IoCmd::MAX_LINE_BYTES];
    // At least 1, because a line that reaches 400 bytes without a NUL is answered with a failure
    // below: 390 bytes kept leave room for 10. With no room recv() would return 0, which reads as
    // the end of the stream.
    size_t room = static_cast<size_t>(IoCmd::MAX_LINE_BYTES) - p.in.size();
    // Look first, then take the bytes up to the NUL only: a byte after the
    // line stays queued, so the registered client is seen to send it.
    ssize_t n = recv(p.fd, buf, room, MSG_PEEK | MSG_DONTWAIT);
    // The client may have closed only its sending side and can still read, so it gets the failure
    // answer before the close.
    if (n == 0) {
      IOD_TRACE(appl_name, "Quorliod::main: socket=%d ended before its line (%zu bytes).", p.fd,
                p.in.size());
      answerPending(p, false);
      // The answer is tried at once instead of a turn later. If the socket takes only a part, the
      // record stays and POLLOUT brings it back.
      return !writePending(p);
    }
    if (n < 0) {
      int err = errno;
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
        IOD_TRACE(appl_name, "Quorliod::main: read on socket=%d failed errno=%d. Closed.", p.fd,
                  err);
        close(p.fd);
        return false;
      }
    } else {
      const char* nul = static_cast<const char*>(memchr(buf, '\0', static_cast<size_t>(n)));
      // If "POWER", a NUL and one more byte are waiting, the NUL is at offset 5 and take is 6:
      // five characters go into the line and the last byte stays in the socket.
      size_t take = nul != nullptr ? static_cast<size_t>(nul - buf) + 1 : static_cast<size_t>(n);
      ssize_t got = recv(p.fd, buf, take, MSG_DONTWAIT);
      if (got > 0) {
        // A read shorter than asked for did not reach the NUL, so all its bytes are text and the
        // line goes on.
        size_t text = nul != nullptr && static_cast<size_t>(got) == take ? take - 1
                                                                         : static_cast<size_t>(got);
        p.in.append(buf, text);
        if (nul != nullptr && static_cast<size_t>(got) == take) {
          int rc = p.cmd.parseLine(p.in, nm_trace);
          // Kept apart because answerPending() overwrites the command with the answer word, while
          // joinClient() still needs the client's word to choose its kind.
          p.word = p.cmd.getCommand();
          IOD_TRACE(appl_name, "IoCmd::receive client fd=%d seq=%d com=%s rc=%d", p.fd,
                    p.cmd.getSequance(), p.cmd.getCommand().c_str(), rc);
          if (rc == 0) {
            IOD_TRACE(appl_name, "Quorliod::main: New local IO on socket=%u: type=%s",
                      static_cast<unsigned>(p.fd), p.cmd.getCommand().c_str());
          }
          answerPending(p, rc == 0);
          return !writePending(p);
        }
        // A line of 399 characters and its NUL has already returned above, so 400 bytes here hold
        // no NUL and can no longer become a valid line.
        if (p.in.size() >= static_cast<size_t>(IoCmd::MAX_LINE_BYTES)) {
          IOD_TRACE(appl_name, "Quorliod::main: line on socket=%d longer than %d characters.", p.fd,
                    IoCmd::MAX_LINE_CHARS);
          answerPending(p, false);
          return !writePending(p);
        }
      }
    }
  }
  // Arriving bytes do not move the deadline, so a client that sends its line slowly gets no extra
  // time.
  if (nowMs() >= p.deadline) {
    IOD_TRACE(appl_name, "Quorliod::main: no line on socket=%d in time (%zu bytes).", p.fd,
              p.in.size());
    answerPending(p, false);
    return !writePending(p);
  }
  return true;
}

// Only prepares the answer; the caller sends it with writePending(). The client's command is
// replaced, but its location and mtms stay in p.cmd for joinClient(). A success gives five bytes,
// "ok 1" and the NUL.
void Quorliod::answerPending(PendingClient& p, bool ok) {
  p.answering = true;
  p.ok = ok;
  p.cmd.acknowledge(ok ? IoCmd::CMD_ACK_OK : IoCmd::CMD_ACK_FAILED);
  if (!ok) IOD_TRACE(appl_name, "Quorliod::main: 2 ack=%s", IoCmd::CMD_ACK_FAILED.c_str());
  // The acknowledgement always carries the sequence 1, whatever the client
  // sent.
  p.out = p.cmd.lineBytes(1);
  p.out_done = 0;
  p.deadline = nowMs() + quorl::settings::scaledMillis(quorliod_times::IO_LINE_LIMIT);
}

// Returns true when the record is finished, with the socket closed or passed to joinClient(), and
// false when the socket is full. out_done keeps the place: after 2 of 5 bytes the next call goes
// on with the third.
bool Quorliod::writePending(PendingClient& p) {
  while (p.out_done < p.out.size()) {
    ssize_t n = ::send(p.fd, p.out.data() + p.out_done, p.out.size() - p.out_done,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      p.out_done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    IOD_TRACE(appl_name, "Quorliod::main: answer to socket=%d failed errno=%d. Closed.", p.fd,
              errno);
    close(p.fd);
    return true;
  }
  IOD_TRACE(appl_name, "Quorliod::main: found new client fd=%d ack=%s.", p.fd,
            p.cmd.getCommand().c_str());
  if (!p.ok) {
    close(p.fd);
    return true;
  }
  // The client joins only after its whole answer is written, so that no notice can reach it before
  // or inside the acknowledgement.
  if (joinClient(p) < 0) {
    // Nothing can be queued for quorld any more: the daemon cannot serve.
    IOD_TRACE(appl_name, "Quorliod::main: total fail. exit");
    _exit(255);
  }
  return true;
}

// A registry lock that fails costs only this client, so the result is 0 after closing it. -1 means
// that the daemon cannot go on, and writePending() then ends the process.
int Quorliod::joinClient(PendingClient& p) {
  IoClient client(p.fd);
  client.setType(p.word);
  int lrc = pthread_mutex_lock(&io_clients_mutex);
  if (lrc != 0) {
    IOD_TRACE(appl_name, "Quorliod::main: ack=%s", IoCmd::CMD_ACK_FAILED.c_str());
    close(p.fd);
    return 0;
  }
  int rc = 0;
  if (client.getType() == IoClient::TYPE_STATISTICS) {
    std::string loc = p.cmd.getLocation();
    client.setLocation(loc);
    client.setMtms(p.cmd.getMtms());
    auto found = statistical_devs.find(loc);
    // Copies what is known of the location. If its device is still being asked for, these are the
    // defaults, such as device id -1.
    if (found != statistical_devs.end()) {
      client.setDeviceId(found->second.getDeviceId());
      client.setPortIndex(found->second.getPortIndex());
      client.setNodeGuid(found->second.getNodeGuid());
      client.setSubnetPrefix(found->second.getSubnetPrefix());
    } else {
      NmMsg req(quorld_appl_name, &nm_trace);
      req.msgGetDeviceId(my_source_id, loc, p.cmd.getMtms());
      int qrc = nm_out_queue.addQueue(req, nm_trace, quorld_appl_name);
      if (qrc < 0) {
        IOD_TRACE(appl_name, "Quorliod: Fatal error nm_out_queue.addQueue GET_DEVICE_ID rc=%d",
                  qrc);
        rc = -1;
      } else {
        qrc = nm_sent_queue.addQueue(req, nm_trace, quorld_appl_name);
        if (qrc < 0) {
          IOD_TRACE(appl_name, "Quorliod: Fatal error nm_sent_queue.addQueue GET_DEVICE_ID rc=%d",
                    qrc);
          rc = -1;
        }
        // The open request is noted under its sequence here as well as in nm_sent_queue;
        // forgetRequest() removes both, so keep them in step.
        sent_requests[req.getSequence()] = SentRequest{GET_DEVICE_ID, loc, nowMs()};
      }
      // Marks the location as asked for: a second client of it finds this entry and sends no
      // request of its own.
      statistical_devs[loc] = IoClient();
    }
  }
  std::vector<IoClient>& kind = io_clients[client.getType()];
  // Has to be worked out before push_back(), after which the list is no longer empty.
  bool first_statistics_client = kind.empty() && client.getType() == IoClient::TYPE_STATISTICS;
  kind.push_back(client);
  IOD_TRACE(appl_name, "Quorliod::main: add client fd=%u, type=%u, ack=%s",
            static_cast<unsigned>(p.fd), static_cast<unsigned>(client.getType()),
            IoCmd::CMD_ACK_OK.c_str());
  // From here on the loop polls the socket as a registered client, and client_close() is what
  // closes it.
  client_fds.push_back(p.fd);
  if (pthread_mutex_unlock(&io_clients_mutex) != 0) {
    IOD_TRACE(appl_name, "Quorliod::main: fatal error unlocking io_clients_mutex. Exit.");
    return -1;
  }
  if (rc < 0) return rc;
  // Opens the gate. Further statistics clients find it open and change nothing, until
  // client_close() shuts it after the last one.
  if (first_statistics_client && got_timed_op_mutex) {
    if (pthread_mutex_unlock(&timed_op_mutex) != 0) {
      IOD_TRACE(appl_name, "Quorliod::main: fatal error unlocking timed_op_mutex. Exit.");
      return -1;
    }
    got_timed_op_mutex = false;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Lost clients

bool Quorliod::statisticsClientsLeft() {
  // To be called with io_clients_mutex held. find() is used because operator[] would add an empty
  // list for the kind.
  auto it = io_clients.find(IoClient::TYPE_STATISTICS);
  return it != io_clients.end() && !it->second.empty();
}

// Removes a request from both places that joinClient() put it in; a sequence that is no longer
// there does no harm.
void Quorliod::forgetRequest(int seq, const char* appl) {
  sent_requests.erase(seq);
  NmMsg found;
  if (nm_sent_queue.findQueueBySeq(found, seq, nm_trace, appl)) {
    nm_sent_queue.rmQueue(found, nm_trace, appl);
  }
}

// Drops a location together with the requests still open for it. The caller holds
// io_clients_mutex.
void Quorliod::eraseLocation(const std::string& location) {
  statistical_devs.erase(location);
  std::vector<int> seqs;
  // The sequences are collected first, because forgetRequest() erases from sent_requests and would
  // invalidate this loop's iterator.
  for (const auto& r : sent_requests) {
    if (r.second.location == location) seqs.push_back(r.first);
  }
  for (int seq : seqs) forgetRequest(seq, appl_name.c_str());
}

// Removes the client from the registry, shuts the gate if it was the last statistics client, and
// closes the socket last: once closed, its number may be given to a new connection, so no record
// in the registry may still carry it. -1 means that main() must end.
int Quorliod::client_close(int fd) {
  IOD_TRACE(appl_name, "Quorliod::main: lost client socket=%u", static_cast<unsigned>(fd));
  bool left = true;
  if (pthread_mutex_lock(&io_clients_mutex) == 0) {
    std::vector<std::string> locations;
    for (auto& kind : io_clients) {
      auto& v = kind.second;
      for (auto it = v.begin(); it != v.end();) {
        if (it->getSocket() == fd) {
          if (it->getType() == IoClient::TYPE_STATISTICS) locations.push_back(it->getLocation());
          // A line being written to this client ends at once on the shut
          // socket; no later write takes it once it is marked gone.
          shutdown(fd, SHUT_RDWR);
          {
            // The client's write lock is taken inside io_clients_mutex. A thread that holds a
            // write lock must therefore not ask for io_clients_mutex, or both would wait for ever.
            std::lock_guard<std::mutex> w(it->writeLock());
            it->setGone();
          }
          // The block above has released the write lock by now, which it must: erasing the last
          // copy of the record also destroys that mutex.
          it = v.erase(it);
        } else {
          ++it;
        }
      }
    }
    // A location is read while a client of it is left.
    for (const auto& loc : locations) {
      bool used = false;
      auto st = io_clients.find(IoClient::TYPE_STATISTICS);
      if (st != io_clients.end()) {
        for (const auto& c : st->second) used = used || c.getLocation() == loc;
      }
      if (!used) eraseLocation(loc);
    }
    left = statisticsClientsLeft();
    if (pthread_mutex_unlock(&io_clients_mutex) != 0) {
      IOD_TRACE(appl_name, "Quorliod::main: fatal error unlocking io_clients_mutex. Exit.");
      return -1;
    }
    // Done after io_clients_mutex is released, because this lock may wait for another thread to
    // leave the gate; if that thread needed the registry first, neither could go on.
    if (!left && !got_timed_op_mutex) {
      int rc = pthread_mutex_lock(&timed_op_mutex);
      if (rc != 0) {
        IOD_TRACE(appl_name, "Quorliod::main: Unable to get timed operations lock, rc=%d", rc);
        return -1;
      }
      got_timed_op_mutex = true;
    }
  }
  IOD_TRACE(appl_name, "Quorliod::main: close client socket=%u, and remove it from poll",
            static_cast<unsigned>(fd));
  close(fd);
  client_fds.erase(std::remove(client_fds.begin(), client_fds.end(), fd), client_fds.end());
  return 0;
}

// ---------------------------------------------------------------------------
// quorld traffic

int Quorliod::queueEvent(NmMsg& incomplete_msg) {
  // readMsg() reports a lost link by throwing an int, -1 for the end of the stream and an errno
  // otherwise. Both become 1, on which main() ends the process.
  try {
    // Everything that has arrived is taken, one message at a time.
    for (;;) {
      // False means that the message is not whole yet; the part read stays in incomplete_msg for
      // the next turn.
      if (!incomplete_msg.readMsg(quorld_fd)) {
        IOD_TRACE(appl_name, "Quorliod::queueEvent: readMsg NOT complete fd=u");
        return 0;
      }
      IOD_TRACE(appl_name, "Quorliod::queueEvent: complete request socket %d, cmd=%d, sub-cmd=%d.",
                quorld_fd, static_cast<int>(incomplete_msg.getCommand()),
                static_cast<int>(incomplete_msg.getSubCommand()));
      int rc = nm_in_queue.addQueue(incomplete_msg, nm_trace, appl_name);
      if (rc < 0) {
        IOD_TRACE(appl_name, "Quorliod::queueEvent: nm_in_queue.addQueue Failed. rc=%d", rc);
        return rc;
      }
      // The message is queued, so the next read has to start on an empty one.
      incomplete_msg = NmMsg(appl_name, &nm_trace);
    }
  } catch (int e) {
    if (e == -1) {
      IOD_TRACE(appl_name, "Quorliod::queueEvent: client socket %u closed during read.",
                static_cast<unsigned>(quorld_fd));
    } else {
      IOD_TRACE(appl_name, "Quorliod::queueEvent: client socket %u failed read errno=%d, %s.",
                static_cast<unsigned>(quorld_fd), e, strerror(e));
    }
    return 1;
  }
}

// Sends one message, or the rest of one, from nm_out_queue. The entry stays queued until its last
// byte is written. Returns 0 also when there is nothing to send, and -1 when the queue itself
// fails.
int Quorliod::sendQuorld() {
  NmMsg msg;
  if (nm_out_queue.getQueue(msg, 0, nm_trace, appl_name) != 0) return 0;
  bool complete = false;
  try {
    complete = msg.writeMsg(quorld_fd);
  } catch (int e) {
    // A message cut short leaves the stream unusable: the link is lost.
    IOD_TRACE(appl_name, "Quorliod::main: caught write exception er_no = %d", e);
    IOD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
    close(quorld_fd);
    _exit(0);
  }
  if (complete) {
    // Lets main() send the next message in an idle turn again, without waiting for POLLOUT.
    quorld_write_waiting = false;
    msg.msgSent(10);
    if (nm_out_queue.rmQueue(msg, nm_trace, appl_name) < 0) {
      IOD_TRACE(appl_name, "Quorlod::main: Failed to unlock nm_out_queue. exit.");
      return -1;
    }
  } else {
    // The rest goes out when quorld takes more.
    quorld_write_waiting = true;
    // msg is local, so its progress has to go back into the queue; otherwise the next call would
    // send the message again from its first byte.
    if (nm_out_queue.modifyQueue(msg, nm_trace, appl_name) < 0) {
      IOD_TRACE(appl_name, "Quorliod::main: Failed to unlock nm_out_queue. exit.");
      return -1;
    }
  }
  return 0;
}
