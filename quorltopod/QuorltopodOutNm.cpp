// QuorltopodOutNm: the outgoing thread, the only writer of queued messages
// to the central daemon. Each message is written whole and moved to
// sent_nm_queue with its reply timer. After a failed write the stream is
// unusable: the socket is shut down (the main thread then sees the hang-up
// and ends the daemon) and nothing more is written on it.
#include <pthread.h>
#include <sys/socket.h>

#include "Clock.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"

#define O_TRACE(...) \
  nm_trace.trace(out_nm_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

void* Quorltopod::processOutNmThr(void* obj) {
  pthread_detach(pthread_self());
  O_TRACE("run forever new thread pid=%lu.", static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int n = out_nm_queue.waitQueue(nm_trace, out_nm_appl_name);
    if (n < 0) {
      O_TRACE("waitQueue fatal error rc=%d. exit.", n);
      return obj;
    }
    if (!outNmPass()) return obj;
  }
}

bool Quorltopod::outNmPass() {
  const int fd = quorld_fd;
  if (fd == -1 || fd == failed_out_fd) {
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
      O_TRACE("imsg=%d. Fatal error on out_nm_queue.getQueue -> exit", i);
      return false;
    }
    if (rc > 0) break;
    O_TRACE("send cmd=%u, scmd=%u to dev=%d.", static_cast<unsigned>(msg.getCommand()),
            static_cast<unsigned>(msg.getSubCommand()), msg.getDestination());
    O_TRACE("device id=%d,  command=%u,  sub-command=%u, nm-socket=%d", msg.getDestination(),
            static_cast<unsigned>(msg.getCommand()), static_cast<unsigned>(msg.getSubCommand()),
            fd);
    try {
      // The socket blocks: a write stops early only when a signal
      // interrupts it, and it is continued at once, so no other message
      // can follow half of this one.
      while (!msg.writeMsg(fd)) {
      }
    } catch (int e) {
      ::shutdown(fd, SHUT_RDWR);
      failed_out_fd = fd;
      O_TRACE("caught write exception er_no=%d. connection closed -> poll will try reopen.", e);
      return true;
    }
    O_TRACE("msg sent.");
    msg.msgSent(quorltopod_times::scaledSeconds(quorltopod_times::REPLY_TIMEOUT));
    if (sent_nm_queue.addQueue(msg, nm_trace, out_nm_appl_name) < 0) {
      O_TRACE("Fatal error on sent_nm_queue.addQueue -> exit");
      return false;
    }
    if (out_nm_queue.rmQueue(msg, nm_trace, out_nm_appl_name) == 0) {
      O_TRACE("Request remove from out-queue.");
      --n;
    } else {
      ++i;
    }
  }
  return true;
}
