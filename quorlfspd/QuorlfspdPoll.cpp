// Quorlfspd poll loop: the only code that reads from and writes to the two
// sockets. Each pass moves whole messages from each socket into its input
// queue and from each output queue onto its socket while the socket has or
// takes them, up to a bound per pass, dials a lost socket again once its
// pause is over, and sleeps a tenth of a second.
// See Quorlfspd.h.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "ByteCodec.h"
#include "Clock.h"
#include "Quorlfspd.h"
#include "QuorlfspdTimes.h"
#include "QuorlfspdTrace.h"
#include "Settings.h"
#include "SocketIo.h"
#include "hs_constants.h"

namespace {
constexpr short ALL_EVENTS = POLLIN | POLLPRI | POLLOUT | POLLERR | POLLHUP | POLLNVAL;
constexpr short BAD_EVENTS = POLLERR | POLLHUP | POLLNVAL;
constexpr short READ_EVENTS = POLLIN | POLLPRI;

// False when the first four bytes of the packet being read are there and
// are not the begin marker, which is then in `marker`.
bool opensWithBeginMarker(const HwsMsg& m, uint32_t& marker) {
  const std::string bytes = m.getPacket();
  if (bytes.size() < 4 || !quorl::ByteReader(bytes.data(), 4).u32At(0, marker)) return true;
  return marker == HS_BOP;
}
}  // namespace

// The loop's working state, from one pass to the next.
struct Quorlfspd::PollLoop {
  struct pollfd poll_fds[2] = {};
  unsigned int poll_fds_size = 0;
  int64_t reconnect_ms = 0;
  // A message read whole but not yet queued (the queue's lock failed) is
  // queued on a later pass before anything more is read.
  std::unique_ptr<NmMsg> in_nm;
  bool in_nm_whole = false;
  std::unique_ptr<HwsMsg> in_hws;
  bool in_hws_whole = false;
  // The copy of an output queue's head that is being written. It keeps the
  // write progress between passes; the queued message itself never does, so
  // after a lost connection the message goes out whole on the next one.
  std::unique_ptr<NmMsg> out_nm;
  bool out_nm_written = false;
  std::unique_ptr<HwsMsg> out_hws;
  bool out_hws_written = false;
  int64_t hws_retry_at = 0;
  int64_t quorld_retry_at = 0;
};

// The steps below move one whole message. Each returns MOVED when one went
// into its queue or out on its socket, NOT_NOW when nothing more moves in
// this pass, CLOSED when the socket was closed, and END when the loop must
// end.
enum class Quorlfspd::PollStep { NOT_NOW, MOVED, CLOSED, END };

void Quorlfspd::addPollFd(PollLoop& pl, int fd) {
  pl.poll_fds[pl.poll_fds_size].fd = fd;
  pl.poll_fds[pl.poll_fds_size].events = ALL_EVENTS;
  pl.poll_fds[pl.poll_fds_size].revents = 0;
  ++pl.poll_fds_size;
}

void Quorlfspd::removePollFd(PollLoop& pl, int fd) {
  for (unsigned j = 0; j < pl.poll_fds_size; ++j) {
    if (pl.poll_fds[j].fd != fd) continue;
    for (unsigned k = j; k + 1 < pl.poll_fds_size; ++k) pl.poll_fds[k] = pl.poll_fds[k + 1];
    --pl.poll_fds_size;
    break;
  }
  FSPD_TRACE_AS("main", appl_name, "poll fdsnum = %u, 0 = %d, 1 = %d.", pl.poll_fds_size,
                pl.poll_fds_size > 0 ? pl.poll_fds[0].fd : -1,
                pl.poll_fds_size > 1 ? pl.poll_fds[1].fd : -1);
}

void Quorlfspd::closeHwsSocket(PollLoop& pl) {
  close(hws_fd);
  removePollFd(pl, hws_fd);
  hws_fd = -1;
  FSPD_TRACE_AS("main", appl_name, "Socket to hws closed!");
  if (!pl.in_hws_whole) pl.in_hws.reset();
  if (!pl.out_hws_written) pl.out_hws.reset();
  pl.hws_retry_at = quorl::clock().monotonicMillis() + pl.reconnect_ms;
  FSPD_TRACE_AS("main", appl_name, "Try to reconnect after poll timeout = %d.",
                static_cast<int>(pl.reconnect_ms));
}

// Removal of a head that went out whole; 1 (the lock was not taken) is tried
// again on the next pass, so the message is never written twice.
int Quorlfspd::finishNmHead(PollLoop& pl) {
  int rc = nm_out_queue.rmQueue(*pl.out_nm, trace, appl_name);
  if (rc < 0) {
    FSPD_TRACE_AS("main", appl_name, "nm_out_queue.rmQueue() failed. rc = %d. Exiting.", rc);
    return -1;
  }
  pl.out_nm_written = rc != 0;
  if (rc == 0) pl.out_nm.reset();
  return 0;
}

int Quorlfspd::finishHwsHead(PollLoop& pl) {
  FSPD_TRACE_AS("main", appl_name, "Removing msg sent from hws_out_queue.");
  int rc = hws_out_queue.rmQueue(*pl.out_hws, trace, appl_name);
  if (rc < 0) {
    FSPD_TRACE_AS("main", appl_name, "hws_queue.rmQueue() failed. rc = %d. Exiting.", rc);
    return -1;
  }
  pl.out_hws_written = rc != 0;
  if (rc == 0) pl.out_hws.reset();
  return 0;
}

Quorlfspd::PollStep Quorlfspd::readNm(PollLoop& pl, unsigned i, int n, short rev) {
  if (!pl.in_nm_whole) {
    FSPD_TRACE_AS("main", appl_name,
                  "Reading from quorl socket %u (index = %u). Num packets = %d, revent %#x",
                  static_cast<unsigned>(quorld_fd), i, n, static_cast<unsigned>(rev));
    if (!pl.in_nm) {
      FSPD_TRACE_AS("main", appl_name, "Reading new NmMsg packet from quorld.");
      pl.in_nm.reset(new NmMsg(appl_name, &nm_trace));
    }
    bool complete = false;
    try {
      complete = pl.in_nm->readMsg(quorld_fd);
    } catch (int e) {
      FSPD_TRACE_AS("main", appl_name,
                    "quorld socket %u - got readMsg exception %d. str = %s. Dropping packet.",
                    static_cast<unsigned>(quorld_fd), e, e > 0 ? strerror(e) : "closed");
      FSPD_TRACE_AS("main", appl_name, "Socket to quorld closed! Exitting.");
      _exit(0);
    }
    if (!complete) return PollStep::NOT_NOW;
    FSPD_TRACE_AS("main", appl_name, "NM msg read completed.");
    pl.in_nm->msgReSend();
    pl.in_nm->dumpPacket("Quorlfspd::main");
    pl.in_nm_whole = true;
  }
  int rc = nm_in_queue.addQueue(*pl.in_nm, trace, appl_name);
  if (rc < 0) {
    FSPD_TRACE_AS("main", appl_name, "Failed nm_in_msg_queue.addQueue(). Exiting.");
    return PollStep::END;
  }
  if (rc != 0) return PollStep::NOT_NOW;
  pl.in_nm.reset();
  pl.in_nm_whole = false;
  return PollStep::MOVED;
}

Quorlfspd::PollStep Quorlfspd::writeNm(PollLoop& pl, int fd) {
  if (pl.out_nm_written) {
    if (finishNmHead(pl) < 0) return PollStep::END;
    if (pl.out_nm_written) return PollStep::NOT_NOW;
  }
  if (!pl.out_nm) {
    NmMsg head(appl_name, &nm_trace);
    int rc = nm_out_queue.getQueue(head, 0, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE_AS("main", appl_name, "Write to quorld socket %d failed! Closing quorld socket.",
                    fd);
      close(quorld_fd);
      removePollFd(pl, quorld_fd);
      quorld_fd = -1;
      pl.in_nm.reset();
      pl.in_nm_whole = false;
      pl.quorld_retry_at = quorl::clock().monotonicMillis() + pl.reconnect_ms;
      return PollStep::CLOSED;
    }
    if (rc != 0) return PollStep::NOT_NOW;
    pl.out_nm.reset(new NmMsg(head));
  }
  FSPD_TRACE_AS("main", appl_name, "Writing to nm socket %d. rc = %d.", quorld_fd, 0);
  bool done = false;
  try {
    done = pl.out_nm->writeMsg(quorld_fd);
  } catch (int e) {
    // A failed write leaves the stream to quorld unusable: the daemon ends
    // as it does when quorld goes away.
    FSPD_TRACE_AS("main", appl_name,
                  "send_quorld_msg.writeMsg to quorld socket = %d -> exception = %d.", quorld_fd,
                  e);
    pl.out_nm->dumpPacket("write-quorld-excep");
    close(quorld_fd);
    FSPD_TRACE_AS("main", appl_name, "Socket to quorld closed! Exitting.");
    _exit(0);
  }
  if (!done) {
    FSPD_TRACE_AS("main", appl_name, "nm_out_queue - write incomplete.");
    return PollStep::NOT_NOW;
  }
  pl.out_nm->msgSent(quorlfspd_times::scaledTimeout(timeout4minutes));
  FSPD_TRACE_AS("main", appl_name, "Msg send completed.");
  pl.out_nm->dumpPacket("main-write");
  if (finishNmHead(pl) < 0) return PollStep::END;
  return pl.out_nm_written ? PollStep::NOT_NOW : PollStep::MOVED;
}

Quorlfspd::PollStep Quorlfspd::readHws(PollLoop& pl) {
  if (!pl.in_hws_whole) {
    FSPD_TRACE_AS("main", appl_name, "***** Reading from hws. fd = %d. *****", hws_fd);
    if (!pl.in_hws) {
      FSPD_TRACE_AS("main", appl_name, "Reading new packet.");
      pl.in_hws.reset(new HwsMsg());
    }
    bool complete = false;
    try {
      complete = pl.in_hws->readMsg(hws_fd, appl_name, nm_trace);
    } catch (int e) {
      FSPD_TRACE_AS("main", appl_name,
                    "hws-socket %u - got exception = %d. str = %s. Dropping packet.",
                    static_cast<unsigned>(hws_fd), e, e > 0 ? strerror(e) : "closed");
      pl.in_hws.reset();
      closeHwsSocket(pl);
      return PollStep::CLOSED;
    }
    uint32_t marker = 0;
    if (!opensWithBeginMarker(*pl.in_hws, marker)) {
      // Stray bytes: nothing after them can be framed any more, so the link
      // goes and the re-connect starts a fresh stream.
      FSPD_TRACE_AS("main", appl_name,
                    "hws-socket %u - packet begins with %#010x, not the begin marker %#010x. "
                    "Dropping the connection.",
                    static_cast<unsigned>(hws_fd), marker, HS_BOP);
      pl.in_hws.reset();
      closeHwsSocket(pl);
      return PollStep::CLOSED;
    }
    if (!complete) return PollStep::NOT_NOW;
    FSPD_TRACE_AS("main", appl_name, "Hws msg read completed.");
    pl.in_hws->msgReceived();
    pl.in_hws->dumpPacket("Quorlfspd::main", nm_trace);
    pl.in_hws_whole = true;
  }
  int rc = hws_in_queue.addQueue(*pl.in_hws, trace, appl_name);
  if (rc < 0) {
    FSPD_TRACE_AS("main", appl_name, "hws_in_msg_queue.addQueue() failed. rc = %d. Exiting.", rc);
    return PollStep::END;
  }
  if (rc != 0) return PollStep::NOT_NOW;
  pl.in_hws.reset();
  pl.in_hws_whole = false;
  return PollStep::MOVED;
}

Quorlfspd::PollStep Quorlfspd::writeHws(PollLoop& pl, int fd) {
  if (pl.out_hws_written) {
    if (finishHwsHead(pl) < 0) return PollStep::END;
    if (pl.out_hws_written) return PollStep::NOT_NOW;
  }
  if (!pl.out_hws) {
    HwsMsg head;
    int rc = hws_out_queue.getQueue(head, 0, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE_AS("main", appl_name, "Write to hws socket %d failed! Closing hws socket.", fd);
      closeHwsSocket(pl);
      return PollStep::CLOSED;
    }
    if (rc != 0) return PollStep::NOT_NOW;
    pl.out_hws.reset(new HwsMsg(head));
  }
  FSPD_TRACE_AS("main", appl_name, "Writing to hws.");
  bool done = false;
  try {
    done = pl.out_hws->writeMsg(hws_fd, appl_name, nm_trace);
  } catch (int e) {
    FSPD_TRACE_AS("main", appl_name, "send_hws_msg.writeMsg to hws socket = %d -> exception = %d",
                  hws_fd, e);
    pl.out_hws->dumpPacket("write-hws-excep", nm_trace);
    FSPD_TRACE_AS("main", appl_name, "Problem with sending msg from hws_out_queue.");
    int rc = hws_out_queue.rmQueue(*pl.out_hws, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE_AS("main", appl_name, "hws_out_queue.rmQueue() failed. rc = %d. Exiting", rc);
      return PollStep::END;
    }
    pl.out_hws.reset();
    // Part of it may have gone out: the stream is not continued.
    closeHwsSocket(pl);
    return PollStep::CLOSED;
  }
  if (!done) {
    FSPD_TRACE_AS("main", appl_name, "hws_out_queue - write incomplete.");
    return PollStep::NOT_NOW;
  }
  pl.out_hws->msgSent();
  FSPD_TRACE_AS("main", appl_name, "Msg send completed.");
  pl.out_hws->dumpPacket("main-write", nm_trace);
  if (finishHwsHead(pl) < 0) return PollStep::END;
  return pl.out_hws_written ? PollStep::NOT_NOW : PollStep::MOVED;
}

// Moves whole messages with `step` while the socket has (or takes) them, up
// to the pass's bound. The first needs only poll's word; every later one
// looks again, so that nothing blocks on the socket to quorld.
Quorlfspd::PollStep Quorlfspd::moveMessages(int fd, bool for_write,
                                            const std::function<PollStep()>& step) {
  for (int moved = 0; moved < quorlfspd_times::MESSAGES_PER_PASS; ++moved) {
    if (moved > 0 && quorl::waitReady(fd, for_write, 0) <= 0) return PollStep::NOT_NOW;
    PollStep rc = step();
    if (rc != PollStep::MOVED) return rc;
  }
  return PollStep::NOT_NOW;
}

// A closed socket is dialled again once its pause is over, whatever poll
// reports for the other one (which is writable nearly always).
void Quorlfspd::redialClosedSockets(PollLoop& pl) {
  int64_t now = quorl::clock().monotonicMillis();
  if (hws_fd == -1 && now >= pl.hws_retry_at) {
    FSPD_TRACE_AS("main", appl_name, "poll timed out: Trying to reconnect to hws.");
    int rc = redialHws();
    if (rc == 0) {
      FSPD_TRACE_AS("main", appl_name, "Connect to hws completed.");
      addPollFd(pl, hws_fd);
    } else if (hws_fd != -1) {
      // Connected, but the registration could not be queued.
      close(hws_fd);
      hws_fd = -1;
    }
    pl.hws_retry_at = quorl::clock().monotonicMillis() + pl.reconnect_ms;
    FSPD_TRACE_AS("main", appl_name, "poll timeout - reconnect hws_fd = %d, poll_timeout = %d",
                  hws_fd, hws_fd == -1 ? static_cast<int>(pl.reconnect_ms) : -1);
  }
  if (quorld_fd == -1 && now >= pl.quorld_retry_at) {
    FSPD_TRACE_AS("main", appl_name, "poll timed out: Trying to reconnect to quorld.");
    if (registerQuorl() == 0) {
      FSPD_TRACE_AS("main", appl_name, "Connect to quorld completed.");
      addPollFd(pl, quorld_fd);
    }
    pl.quorld_retry_at = quorl::clock().monotonicMillis() + pl.reconnect_ms;
    FSPD_TRACE_AS("main", appl_name, "poll timeout - reconnect quorld_fd = %d, poll_timeout = %d",
                  quorld_fd, quorld_fd == -1 ? static_cast<int>(pl.reconnect_ms) : -1);
  }
}

// -1 (no limit) while both sockets are open, else the time to the nearer
// re-dial.
int Quorlfspd::pollTimeout(const PollLoop& pl) const {
  int poll_timeout = -1;
  if (hws_fd == -1 || quorld_fd == -1) {
    int64_t next = std::min(hws_fd == -1 ? pl.hws_retry_at : INT64_MAX,
                            quorld_fd == -1 ? pl.quorld_retry_at : INT64_MAX);
    poll_timeout = static_cast<int>(std::max<int64_t>(0, next - quorl::clock().monotonicMillis()));
  }
  return poll_timeout;
}

// Entry `i` of the set, which holds the socket to quorld, after a poll that
// gave `n`. Any trouble on it ends the process.
Quorlfspd::PollStep Quorlfspd::handleQuorldEntry(PollLoop& pl, unsigned i, int n) {
  const int fd = pl.poll_fds[i].fd;
  const short rev = pl.poll_fds[i].revents;
  if ((rev & BAD_EVENTS) != 0) {
    FSPD_TRACE_AS("main", appl_name,
                  "poll failed on index = %u, quorld socket = %u, revents = 0x%x.", i,
                  static_cast<unsigned>(quorld_fd), static_cast<unsigned>(rev));
    close(quorld_fd);
    FSPD_TRACE_AS("main", appl_name, "Socket to quorld closed! Exitting.");
    _exit(0);
  }
  if ((rev & READ_EVENTS) != 0 || pl.in_nm_whole) {
    // A message read whole but not queued yet goes first.
    PollStep rc = pl.in_nm_whole ? readNm(pl, i, n, rev) : PollStep::MOVED;
    if (rc == PollStep::MOVED && (rev & READ_EVENTS) != 0) {
      rc = moveMessages(fd, false, [&] { return readNm(pl, i, n, rev); });
    }
    if (rc == PollStep::END) return rc;
  }
  if ((rev & POLLOUT) != 0) {
    return moveMessages(fd, true, [&] { return writeNm(pl, fd); });
  }
  return PollStep::NOT_NOW;
}

// Entry `i` of the set, which holds the socket to the hardware server.
Quorlfspd::PollStep Quorlfspd::handleHwsEntry(PollLoop& pl, unsigned i) {
  const int fd = pl.poll_fds[i].fd;
  const short rev = pl.poll_fds[i].revents;
  if ((rev & BAD_EVENTS) != 0) {
    FSPD_TRACE_AS("main", appl_name, "poll hws_fd = %d failure. revents = %#x.", hws_fd,
                  static_cast<unsigned>(rev));
    FSPD_TRACE_AS("main", appl_name, "poll failed on index %u hws socket %u revents = 0x%x.", i,
                  static_cast<unsigned>(hws_fd), static_cast<unsigned>(rev));
    closeHwsSocket(pl);
    return PollStep::CLOSED;
  }
  if ((rev & READ_EVENTS) != 0 || pl.in_hws_whole) {
    PollStep rc = pl.in_hws_whole ? readHws(pl) : PollStep::MOVED;
    if (rc == PollStep::MOVED && (rev & READ_EVENTS) != 0) {
      rc = moveMessages(fd, false, [&] { return readHws(pl); });
    }
    if (rc == PollStep::END || rc == PollStep::CLOSED) return rc;
  }
  if ((rev & POLLOUT) != 0) {
    return moveMessages(fd, true, [&] { return writeHws(pl, fd); });
  }
  return PollStep::NOT_NOW;
}

int Quorlfspd::main() {
  PollLoop pl;
  // Descriptor 0 is a socket like any other (the daemon closes its standard
  // input's descriptor at start-up, so a socket may get it).
  if (hws_fd != -1) addPollFd(pl, hws_fd);
  if (quorld_fd != -1) addPollFd(pl, quorld_fd);
  FSPD_TRACE(appl_name, "Start poll on quorld_fd %d and hws_fd %d.", quorld_fd, hws_fd);
  getELAEventData();
  pl.reconnect_ms = quorl::settings::scaledMillis(quorlfspd_times::RECONNECT_PAUSE);

  for (;;) {
    redialClosedSockets(pl);
    const int poll_timeout = pollTimeout(pl);
    if (pl.poll_fds_size == 0) {
      quorl::clock().sleepSeconds(std::min(quorlfspd_times::NO_SOCKET_PAUSE,
                                           poll_timeout / 1000.0 / quorl::settings::timeScale()));
      continue;
    }
    const int n = poll(pl.poll_fds, pl.poll_fds_size, poll_timeout);
    if (n < 0) {
      int err = errno;
      if (err != EINTR && err != EAGAIN) {
        FSPD_TRACE(appl_name, "poll failed - Exiting. errno = %u, str = %s.",
                   static_cast<unsigned>(err), strerror(err));
        return -1;
      }
    }
    // The set can shrink while it is handled: its size is read again before
    // each index.
    for (unsigned i = 0; n > 0 && i < pl.poll_fds_size; ++i) {
      const int fd = pl.poll_fds[i].fd;
      PollStep rc = PollStep::NOT_NOW;
      if (fd == quorld_fd) {
        rc = handleQuorldEntry(pl, i, n);
      } else if (fd == hws_fd) {
        rc = handleHwsEntry(pl, i);
      }
      if (rc == PollStep::END) return -1;
    }
    quorl::clock().sleepSeconds(quorlfspd_times::POLL_PASS_PAUSE);
  }
}
