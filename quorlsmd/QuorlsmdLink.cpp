// Quorlsmd link to the central daemon: connect and register as QUORL_SMD,
// take the first switch list from the acknowledgement, then read every
// message the central daemon sends and hand it to the dispatch thread
// through in_nm_queue. Losing the link ends the process; when the daemon
// itself ends (SIGTERM), the link is shut down before anything else.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Clock.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"

int Quorlsmd::connectToQuorld(NmMsg& msg) {
  int fd = -1;
  int rc = msg.clientConnect(fd, QUORL_SMD, true, quorlsmd_times::CONNECT_ATTEMPTS);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed clientConnect. rc=%d.", rc);
    return rc;
  }
  quorld_fd = fd;
  my_source_id = msg.getSourceId();
  std::map<int, NmDevice> id_ip = msg.getDeviceList();
  rc = buildSwIpMap(id_ip);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to manipulate sw_ip_map rc=%d.", rc);
    return -1;
  }
  if (pthread_mutex_lock(&sw_ip_map_mutex) == 0) {
    SMD_TRACE(appl_name, "device ip_list size=%zu.", sw_ip_map.size());
    for (const auto& entry : sw_ip_map) {
      SMD_TRACE(appl_name, "dev=%d ip-addr=%s.", entry.first, entry.second.getIpAddress().c_str());
    }
    pthread_mutex_unlock(&sw_ip_map_mutex);
  }
  SMD_TRACE(appl_name, "success rc=%d.", 0);
  return 0;
}

int Quorlsmd::main() {
  NmMsg msg(appl_name, &nm_trace);
  quorld_fd = -1;
  while (quorld_fd == -1) {
    if (connectToQuorld(msg) != 0) quorl::clock().sleepSeconds(quorlsmd_times::CONNECT_RETRY_PAUSE);
  }
  SMD_TRACE(appl_name, "connected as quorld client source-id=%d.", my_source_id.load());

  // The second entry is the SIGTERM handler's pipe: the signal ends the loop,
  // the link is shut down first and the daemon then ends through end().
  struct pollfd fds[2];
  struct pollfd& entry = fds[0];
  entry.fd = quorld_fd;
  entry.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
  fds[1].fd = term_read_fd;
  fds[1].events = POLLIN;
  const nfds_t nfds = term_read_fd >= 0 ? 2 : 1;
  NmMsg in_msg(appl_name, &nm_trace);
  quorlsmd_term_fd = term_write_fd;
  for (;;) {
    entry.revents = 0;
    fds[1].revents = 0;
    int n = poll(fds, nfds, -1);
    if (n < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      SMD_TRACE(appl_name, "poll failed - Exiting. errno=%d, str=%s.", err, strerror(err));
      break;
    }
    if (n == 0) continue;
    if (fds[1].revents != 0) {
      SMD_TRACE(appl_name, "SIGTERM: ending the daemon.");
      break;
    }
    // Data that came with a hang-up is read first; the read then sees the
    // end of the stream.
    if ((entry.revents & (POLLIN | POLLPRI)) == 0 &&
        (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      SMD_TRACE(appl_name, "Got disconnected for quorld. Exitting.");
      close(quorld_fd.exchange(-1));
      _exit(0);
    }
    bool complete = false;
    try {
      complete = in_msg.readMsg(quorld_fd);
    } catch (int e) {
      SMD_TRACE(appl_name, "got readMsg exception=%d. Close socket and exit.", e);
      close(quorld_fd.exchange(-1));
      _exit(0);
    }
    if (!complete) continue;
    SMD_TRACE(appl_name, "Got request: cmd=%d, sub-cmd=%d, src=%d, dest=%d, state=%d",
              in_msg.getCommand(), in_msg.getSubCommand(), in_msg.getSourceId(),
              in_msg.getDestination(), in_msg.getDestinationState());
    NmMsg copy = in_msg;
    int rc = in_nm_queue.addQueue(copy, nm_trace, appl_name);
    in_msg.releasePayload();
    if (rc < 0) {
      SMD_TRACE(appl_name, "Failed to unlock in_nm_queue rc=%d. break.", rc);
      break;
    }
  }
  // The daemon serves no more: quorld learns it now, not once the watchers
  // have stopped.
  shutLink();
  return 0;
}
