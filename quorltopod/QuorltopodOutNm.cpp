// QuorltopodOutNm: the outgoing thread, the only writer of queued messages
// to the central daemon. Each message is written whole and moved to
// sent_nm_queue with its reply timer. After a failed write the stream is
// unusable: the socket is shut down (the main thread then sees the hang-up
// and ends the daemon) and nothing more is written on that link; a new
// link the main thread sets (setQuorldFd) is written on again, even when
// its socket has the old one's number. A message that writeMsg refuses
// before it writes a byte (a payload above the frame limit) never went out
// and leaves the stream as it was: it is traced and dropped, and the link
// stays.
#include <pthread.h>
#include <sys/socket.h>

#include "Clock.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"

void* Quorltopod::processOutNmThr(void* obj) {
  pthread_detach(pthread_self());
  TOPO_TRACE(out_nm_appl_name, "run forever new thread pid=%lu.",
             static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int n = out_nm_queue.waitQueue(nm_trace, out_nm_appl_name);
    if (n < 0) {
      TOPO_TRACE(out_nm_appl_name, "waitQueue fatal error rc=%d. exit.", n);
      return obj;
    }
    if (!outNmPass()) return obj;
  }
}

void Quorltopod::setQuorldFd(int fd) {
  // The socket first: an outgoing pass that sees the new generation sees
  // the new socket too.
  quorld_fd = fd;
  ++link_generation;
}

bool Quorltopod::outNmPass() {
  const uint64_t link = link_generation;
  const int fd = quorld_fd;
  if (fd == -1 || link == failed_link) {
    // No usable socket: the main thread deals with the link.
    quorl::clock().sleepSeconds(quorltopod_times::NO_LINK_PAUSE);
    return true;
  }
  int n = out_nm_queue.sizeQueue(nm_trace, out_nm_appl_name);
  int i = 0;
  while (i < n) {
    NmMsg msg(out_nm_appl_name, &nm_trace);
    int rc = out_nm_queue.getQueue(msg, i, nm_trace, out_nm_appl_name);
    if (rc < 0) {
      TOPO_TRACE(out_nm_appl_name, "imsg=%d. Fatal error on out_nm_queue.getQueue -> exit", i);
      return false;
    }
    if (rc > 0) break;
    if (msg.getPayloadBytes() > NmMsg::MAX_PAYLOAD_BYTES) {
      // writeMsg would refuse it before its first byte: it can never go
      // out, and the stream is untouched, so the link stays (only a frame
      // that went out in part leaves it unusable). The forwarding arms refuse
      // a request whose copy would not fit, so no parked request waits here
      // for a copy that never went out.
      TOPO_TRACE(
          out_nm_appl_name,
          "drop cmd=%u scmd=%u seq=%#x to dev=%d: payload of %d bytes is above the frame limit "
          "of %d bytes. nothing written, link kept.",
          static_cast<unsigned>(msg.getCommand()), static_cast<unsigned>(msg.getSubCommand()),
          static_cast<unsigned>(msg.getSequence()), msg.getDestination(), msg.getPayloadBytes(),
          NmMsg::MAX_PAYLOAD_BYTES);
      int rm = out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name);
      if (rm < 0) {
        TOPO_TRACE(out_nm_appl_name, "Fatal error on out_nm_queue.rmQueue -> exit");
        return false;
      }
      if (rm == 0) {
        --n;
      } else {
        ++i;
      }
      continue;
    }
    TOPO_TRACE(out_nm_appl_name, "send cmd=%u, scmd=%u to dev=%d.",
               static_cast<unsigned>(msg.getCommand()), static_cast<unsigned>(msg.getSubCommand()),
               msg.getDestination());
    TOPO_TRACE(out_nm_appl_name, "device id=%d,  command=%u,  sub-command=%u, nm-socket=%d",
               msg.getDestination(), static_cast<unsigned>(msg.getCommand()),
               static_cast<unsigned>(msg.getSubCommand()), fd);
    // The copy waits on the sent queue before the first byte goes out: the
    // peer may answer before this thread runs again, and its reply must find
    // the copy, or the copy would time out later as never answered.
    NmMsg copy = msg;
    copy.msgSent(quorltopod_times::scaledSeconds(quorltopod_times::REPLY_TIMEOUT));
    if (sent_nm_queue.addQueue(copy, nm_trace, out_nm_appl_name) < 0) {
      TOPO_TRACE(out_nm_appl_name, "Fatal error on sent_nm_queue.addQueue -> exit");
      return false;
    }
    try {
      // The socket blocks: a write stops early only when a signal
      // interrupts it, and it is continued at once, so no other message
      // can follow half of this one.
      while (!msg.writeMsg(fd)) {
      }
    } catch (int e) {
      ::shutdown(fd, SHUT_RDWR);
      failed_link = link;
      TOPO_TRACE(out_nm_appl_name,
                 "caught write exception er_no=%d. connection closed -> poll will try reopen.", e);
      // Not sent: the message stays queued for the next link, and its copy
      // leaves the sent queue.
      NmMsg unsent(out_nm_appl_name, &nm_trace);
      const int dest = copy.getDestination();
      sent_nm_queue.takeQueueBySeqAndCommand(
          unsent, copy.getSequence(), copy.getCommand(), nm_trace, out_nm_appl_name,
          [dest](const NmMsg& m) { return m.getDestination() == dest; });
      return true;
    }
    TOPO_TRACE(out_nm_appl_name, "msg sent.");
    if (out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name) == 0) {
      TOPO_TRACE(out_nm_appl_name, "Request remove from out-queue.");
      --n;
    } else {
      ++i;
    }
  }
  return true;
}
