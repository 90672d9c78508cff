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

int Quorlfspd::main() {
  struct pollfd poll_fds[2];
  unsigned int poll_fds_size = 0;
  auto addFd = [&](int fd) {
    poll_fds[poll_fds_size].fd = fd;
    poll_fds[poll_fds_size].events = ALL_EVENTS;
    poll_fds[poll_fds_size].revents = 0;
    ++poll_fds_size;
  };
  auto removeFd = [&](int fd) {
    for (unsigned j = 0; j < poll_fds_size; ++j) {
      if (poll_fds[j].fd != fd) continue;
      for (unsigned k = j; k + 1 < poll_fds_size; ++k) poll_fds[k] = poll_fds[k + 1];
      --poll_fds_size;
      break;
    }
    FSPD_TRACE(appl_name, "poll fdsnum = %u, 0 = %d, 1 = %d.", poll_fds_size,
               poll_fds_size > 0 ? poll_fds[0].fd : -1, poll_fds_size > 1 ? poll_fds[1].fd : -1);
  };
  // Descriptor 0 is a socket like any other (the daemon closes its standard
  // input's descriptor at start-up, so a socket may get it).
  if (hws_fd != -1) addFd(hws_fd);
  if (quorld_fd != -1) addFd(quorld_fd);
  FSPD_TRACE(appl_name, "Start poll on quorld_fd %d and hws_fd %d.", quorld_fd, hws_fd);
  getELAEventData();

  const int64_t reconnect_ms = quorl::settings::scaledMillis(quorlfspd_times::RECONNECT_PAUSE);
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

  auto closeHws = [&]() {
    close(hws_fd);
    removeFd(hws_fd);
    hws_fd = -1;
    FSPD_TRACE(appl_name, "Socket to hws closed!");
    if (!in_hws_whole) in_hws.reset();
    if (!out_hws_written) out_hws.reset();
    hws_retry_at = quorl::clock().monotonicMillis() + reconnect_ms;
    FSPD_TRACE(appl_name, "Try to reconnect after poll timeout = %d.",
               static_cast<int>(reconnect_ms));
  };
  // Removal of a head that went out whole; 1 (the lock was not taken) is
  // tried again on the next pass, so the message is never written twice.
  auto finishNmHead = [&]() -> int {
    int rc = nm_out_queue.rmQueue(*out_nm, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE(appl_name, "nm_out_queue.rmQueue() failed. rc = %d. Exiting.", rc);
      return -1;
    }
    out_nm_written = rc != 0;
    if (rc == 0) out_nm.reset();
    return 0;
  };
  auto finishHwsHead = [&]() -> int {
    FSPD_TRACE(appl_name, "Removing msg sent from hws_out_queue.");
    int rc = hws_out_queue.rmQueue(*out_hws, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE(appl_name, "hws_queue.rmQueue() failed. rc = %d. Exiting.", rc);
      return -1;
    }
    out_hws_written = rc != 0;
    if (rc == 0) out_hws.reset();
    return 0;
  };

  // The steps below move one whole message. Each returns MOVED when one
  // went into its queue or out on its socket, NOT_NOW when nothing more
  // moves in this pass, CLOSED when the socket was closed, and END when
  // the loop must end.
  enum Step { NOT_NOW, MOVED, CLOSED, END };
  auto readNm = [&](unsigned i, int n, short rev) -> Step {
    if (!in_nm_whole) {
      FSPD_TRACE(appl_name,
                 "Reading from quorl socket %u (index = %u). Num packets = %d, revent %#x",
                 static_cast<unsigned>(quorld_fd), i, n, static_cast<unsigned>(rev));
      if (!in_nm) {
        FSPD_TRACE(appl_name, "Reading new NmMsg packet from quorld.");
        in_nm.reset(new NmMsg(appl_name, &nm_trace));
      }
      bool complete = false;
      try {
        complete = in_nm->readMsg(quorld_fd);
      } catch (int e) {
        FSPD_TRACE(appl_name,
                   "quorld socket %u - got readMsg exception %d. str = %s. Dropping packet.",
                   static_cast<unsigned>(quorld_fd), e, e > 0 ? strerror(e) : "closed");
        FSPD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
        _exit(0);
      }
      if (!complete) return NOT_NOW;
      FSPD_TRACE(appl_name, "NM msg read completed.");
      in_nm->msgReSend();
      in_nm->dumpPacket("Quorlfspd::main");
      in_nm_whole = true;
    }
    int rc = nm_in_queue.addQueue(*in_nm, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE(appl_name, "Failed nm_in_msg_queue.addQueue(). Exiting.");
      return END;
    }
    if (rc != 0) return NOT_NOW;
    in_nm.reset();
    in_nm_whole = false;
    return MOVED;
  };
  auto writeNm = [&](int fd) -> Step {
    if (out_nm_written) {
      if (finishNmHead() < 0) return END;
      if (out_nm_written) return NOT_NOW;
    }
    if (!out_nm) {
      NmMsg head(appl_name, &nm_trace);
      int rc = nm_out_queue.getQueue(head, 0, trace, appl_name);
      if (rc < 0) {
        FSPD_TRACE(appl_name, "Write to quorld socket %d failed! Closing quorld socket.", fd);
        close(quorld_fd);
        removeFd(quorld_fd);
        quorld_fd = -1;
        in_nm.reset();
        in_nm_whole = false;
        quorld_retry_at = quorl::clock().monotonicMillis() + reconnect_ms;
        return CLOSED;
      }
      if (rc != 0) return NOT_NOW;
      out_nm.reset(new NmMsg(head));
    }
    FSPD_TRACE(appl_name, "Writing to nm socket %d. rc = %d.", quorld_fd, 0);
    bool done = false;
    try {
      done = out_nm->writeMsg(quorld_fd);
    } catch (int e) {
      // A failed write leaves the stream to quorld unusable: the
      // daemon ends as it does when quorld goes away.
      FSPD_TRACE(appl_name, "send_quorld_msg.writeMsg to quorld socket = %d -> exception = %d.",
                 quorld_fd, e);
      out_nm->dumpPacket("write-quorld-excep");
      close(quorld_fd);
      FSPD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
      _exit(0);
    }
    if (!done) {
      FSPD_TRACE(appl_name, "nm_out_queue - write incomplete.");
      return NOT_NOW;
    }
    out_nm->msgSent(quorlfspd_times::scaledTimeout(timeout4minutes));
    FSPD_TRACE(appl_name, "Msg send completed.");
    out_nm->dumpPacket("main-write");
    if (finishNmHead() < 0) return END;
    return out_nm_written ? NOT_NOW : MOVED;
  };
  auto readHws = [&]() -> Step {
    if (!in_hws_whole) {
      FSPD_TRACE(appl_name, "***** Reading from hws. fd = %d. *****", hws_fd);
      if (!in_hws) {
        FSPD_TRACE(appl_name, "Reading new packet.");
        in_hws.reset(new HwsMsg());
      }
      bool complete = false;
      try {
        complete = in_hws->readMsg(hws_fd, appl_name, nm_trace);
      } catch (int e) {
        FSPD_TRACE(appl_name, "hws-socket %u - got exception = %d. str = %s. Dropping packet.",
                   static_cast<unsigned>(hws_fd), e, e > 0 ? strerror(e) : "closed");
        in_hws.reset();
        closeHws();
        return CLOSED;
      }
      uint32_t marker = 0;
      if (!opensWithBeginMarker(*in_hws, marker)) {
        // Stray bytes: nothing after them can be framed any more, so the
        // link goes and the re-connect starts a fresh stream.
        FSPD_TRACE(appl_name,
                   "hws-socket %u - packet begins with %#010x, not the begin marker %#010x. "
                   "Dropping the connection.",
                   static_cast<unsigned>(hws_fd), marker, HS_BOP);
        in_hws.reset();
        closeHws();
        return CLOSED;
      }
      if (!complete) return NOT_NOW;
      FSPD_TRACE(appl_name, "Hws msg read completed.");
      in_hws->msgReceived();
      in_hws->dumpPacket("Quorlfspd::main", nm_trace);
      in_hws_whole = true;
    }
    int rc = hws_in_queue.addQueue(*in_hws, trace, appl_name);
    if (rc < 0) {
      FSPD_TRACE(appl_name, "hws_in_msg_queue.addQueue() failed. rc = %d. Exiting.", rc);
      return END;
    }
    if (rc != 0) return NOT_NOW;
    in_hws.reset();
    in_hws_whole = false;
    return MOVED;
  };
  auto writeHws = [&](int fd) -> Step {
    if (out_hws_written) {
      if (finishHwsHead() < 0) return END;
      if (out_hws_written) return NOT_NOW;
    }
    if (!out_hws) {
      HwsMsg head;
      int rc = hws_out_queue.getQueue(head, 0, trace, appl_name);
      if (rc < 0) {
        FSPD_TRACE(appl_name, "Write to hws socket %d failed! Closing hws socket.", fd);
        closeHws();
        return CLOSED;
      }
      if (rc != 0) return NOT_NOW;
      out_hws.reset(new HwsMsg(head));
    }
    FSPD_TRACE(appl_name, "Writing to hws.");
    bool done = false;
    try {
      done = out_hws->writeMsg(hws_fd, appl_name, nm_trace);
    } catch (int e) {
      FSPD_TRACE(appl_name, "send_hws_msg.writeMsg to hws socket = %d -> exception = %d", hws_fd,
                 e);
      out_hws->dumpPacket("write-hws-excep", nm_trace);
      FSPD_TRACE(appl_name, "Problem with sending msg from hws_out_queue.");
      int rc = hws_out_queue.rmQueue(*out_hws, trace, appl_name);
      if (rc < 0) {
        FSPD_TRACE(appl_name, "hws_out_queue.rmQueue() failed. rc = %d. Exiting", rc);
        return END;
      }
      out_hws.reset();
      // Part of it may have gone out: the stream is not continued.
      closeHws();
      return CLOSED;
    }
    if (!done) {
      FSPD_TRACE(appl_name, "hws_out_queue - write incomplete.");
      return NOT_NOW;
    }
    out_hws->msgSent();
    FSPD_TRACE(appl_name, "Msg send completed.");
    out_hws->dumpPacket("main-write", nm_trace);
    if (finishHwsHead() < 0) return END;
    return out_hws_written ? NOT_NOW : MOVED;
  };
  // Moves whole messages with `step` while the socket has (or takes) them,
  // up to the pass's bound. The first needs only poll's word; every later
  // one looks again, so that nothing blocks on the socket to quorld.
  auto moveMessages = [&](int fd, bool for_write, const std::function<Step()>& step) -> Step {
    for (int moved = 0; moved < quorlfspd_times::MESSAGES_PER_PASS; ++moved) {
      if (moved > 0 && quorl::waitReady(fd, for_write, 0) <= 0) return NOT_NOW;
      Step rc = step();
      if (rc != MOVED) return rc;
    }
    return NOT_NOW;
  };

  for (;;) {
    // A closed socket is dialled again once its pause is over, whatever
    // poll reports for the other one (which is writable nearly always).
    int64_t now = quorl::clock().monotonicMillis();
    if (hws_fd == -1 && now >= hws_retry_at) {
      FSPD_TRACE(appl_name, "poll timed out: Trying to reconnect to hws.");
      int rc = redialHws();
      if (rc == 0) {
        FSPD_TRACE(appl_name, "Connect to hws completed.");
        addFd(hws_fd);
      } else if (hws_fd != -1) {
        // Connected, but the registration could not be queued.
        close(hws_fd);
        hws_fd = -1;
      }
      hws_retry_at = quorl::clock().monotonicMillis() + reconnect_ms;
      FSPD_TRACE(appl_name, "poll timeout - reconnect hws_fd = %d, poll_timeout = %d", hws_fd,
                 hws_fd == -1 ? static_cast<int>(reconnect_ms) : -1);
    }
    if (quorld_fd == -1 && now >= quorld_retry_at) {
      FSPD_TRACE(appl_name, "poll timed out: Trying to reconnect to quorld.");
      if (registerQuorl() == 0) {
        FSPD_TRACE(appl_name, "Connect to quorld completed.");
        addFd(quorld_fd);
      }
      quorld_retry_at = quorl::clock().monotonicMillis() + reconnect_ms;
      FSPD_TRACE(appl_name, "poll timeout - reconnect quorld_fd = %d, poll_timeout = %d", quorld_fd,
                 quorld_fd == -1 ? static_cast<int>(reconnect_ms) : -1);
    }

    int poll_timeout = -1;
    if (hws_fd == -1 || quorld_fd == -1) {
      int64_t next = std::min(hws_fd == -1 ? hws_retry_at : INT64_MAX,
                              quorld_fd == -1 ? quorld_retry_at : INT64_MAX);
      poll_timeout =
          static_cast<int>(std::max<int64_t>(0, next - quorl::clock().monotonicMillis()));
    }
    int n = 0;
    if (poll_fds_size == 0) {
      quorl::clock().sleepSeconds(std::min(quorlfspd_times::NO_SOCKET_PAUSE,
                                           poll_timeout / 1000.0 / quorl::settings::timeScale()));
      continue;
    }
    n = poll(poll_fds, poll_fds_size, poll_timeout);
    if (n < 0) {
      int err = errno;
      if (err != EINTR && err != EAGAIN) {
        FSPD_TRACE(appl_name, "poll failed - Exiting. errno = %u, str = %s.",
                   static_cast<unsigned>(err), strerror(err));
        return -1;
      }
    }
    for (unsigned i = 0; n > 0 && i < poll_fds_size; ++i) {
      const int fd = poll_fds[i].fd;
      const short rev = poll_fds[i].revents;
      if (fd == quorld_fd) {
        if ((rev & BAD_EVENTS) != 0) {
          FSPD_TRACE(appl_name, "poll failed on index = %u, quorld socket = %u, revents = 0x%x.", i,
                     static_cast<unsigned>(quorld_fd), static_cast<unsigned>(rev));
          close(quorld_fd);
          FSPD_TRACE(appl_name, "Socket to quorld closed! Exitting.");
          _exit(0);
        }
        if ((rev & READ_EVENTS) != 0 || in_nm_whole) {
          // A message read whole but not queued yet goes first.
          Step rc = in_nm_whole ? readNm(i, n, rev) : MOVED;
          if (rc == MOVED && (rev & READ_EVENTS) != 0) {
            rc = moveMessages(fd, false, [&] { return readNm(i, n, rev); });
          }
          if (rc == END) return -1;
        }
        if ((rev & POLLOUT) != 0) {
          Step rc = moveMessages(fd, true, [&] { return writeNm(fd); });
          if (rc == END) return -1;
          if (rc == CLOSED) continue;
        }
      } else if (fd == hws_fd) {
        if ((rev & BAD_EVENTS) != 0) {
          FSPD_TRACE(appl_name, "poll hws_fd = %d failure. revents = %#x.", hws_fd,
                     static_cast<unsigned>(rev));
          FSPD_TRACE(appl_name, "poll failed on index %u hws socket %u revents = 0x%x.", i,
                     static_cast<unsigned>(hws_fd), static_cast<unsigned>(rev));
          closeHws();
          continue;
        }
        if ((rev & READ_EVENTS) != 0 || in_hws_whole) {
          Step rc = in_hws_whole ? readHws() : MOVED;
          if (rc == MOVED && (rev & READ_EVENTS) != 0) rc = moveMessages(fd, false, readHws);
          if (rc == END) return -1;
          if (rc == CLOSED) continue;
        }
        if ((rev & POLLOUT) != 0) {
          Step rc = moveMessages(fd, true, [&] { return writeHws(fd); });
          if (rc == END) return -1;
          if (rc == CLOSED) continue;
        }
      }
    }
    quorl::clock().sleepSeconds(quorlfspd_times::POLL_PASS_PAUSE);
  }
}
