// QuorltopodLink: registration with the central daemon and the main loop
// that reads its messages into in_nm_queue and runs the explore pass. The
// main thread is the only reader of the socket; the outgoing thread is its
// only writer after the registration.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Clock.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"
#include "Settings.h"

int Quorltopod::registerToQuorld() {
  TOPO_TRACE(appl_name, "connecting to quorld.");
  NmMsg msg(appl_name, &nm_trace);
  int fd = -1;
  int rc = msg.clientConnect(fd, QUORL_TOPO, true, quorltopod_times::REGISTER_ATTEMPTS);
  if (rc != 0) {
    TOPO_TRACE(appl_name, "Failed clientConnect. rc=%d.", rc);
    return rc;
  }
  setQuorldFd(fd);
  my_source_id = msg.getSourceId();
  std::map<int, NmDevice> devices = msg.getDeviceList();
  std::map<int, TrellInfo> trells = msg.getPeerTrellList();
  std::string dev_text = "device_list:";
  for (const auto& d : devices) {
    dev_text += "\t id=" + std::to_string(d.first) + ", mtms=" + d.second.getMtms() +
                ", ip=" + d.second.getIpAddr();
  }
  std::string trell_text = "sibling_trells:";
  for (const auto& t : trells) {
    trell_text += "\t id=" + std::to_string(t.first) + ", mtms=" + t.second.getMtms() +
                  ", ip=" + std::to_string(t.second.getIpAddr());
  }
  const size_t n_devices = devices.size();
  const size_t n_trells = trells.size();
  {
    quorl::MutexLock lock(&devs_map_mutex);
    dev_list.swap(devices);
    sibling_trells.swap(trells);
  }
  TOPO_TRACE(appl_name,
             "quorld connection done. socket=%d my_source_id=%d device_list size=%d "
             "sibling_trells size=%d.",
             quorld_fd.load(), my_source_id.load(), static_cast<int>(n_devices),
             static_cast<int>(n_trells));
  TOPO_TRACE(appl_name, "%s", dev_text.c_str());
  TOPO_TRACE(appl_name, "%s", trell_text.c_str());
  TOPO_DUMP(appl_name, "", msg.getPayloadPtr(), msg.getPayloadBytes(),
            "register to quorld acknowledged. my-src-id=0x%x, device_list size=%d, "
            "trell_list size=%d",
            static_cast<unsigned>(my_source_id.load()), static_cast<int>(n_devices),
            static_cast<int>(n_trells));
  return 0;
}

namespace {
// The link is gone: the process ends at once with 0, as the console expects
// of the topology daemon (nothing restarts it, the central daemon marks its
// registration gone).
[[noreturn]] void endOnLostLink(NmTrace& tr, const std::string& appl, std::atomic<int>& fd) {
  NMTRACE_AT(tr, appl, Quorltopod::VERSION, "Socket to quorld closed! Exitting.");
  int old = fd.exchange(-1);
  if (old != -1) close(old);
  _exit(0);
}
}  // namespace

int Quorltopod::main() {
  int rc = registerToQuorld();
  if (rc != 0) return rc;

  struct pollfd entry;
  entry.fd = quorld_fd;
  entry.events = POLLIN | POLLPRI;
  // Kept across polls: a read that stopped part-way resumes in it, so the
  // stream stays in step.
  NmMsg in_msg(appl_name, &nm_trace);
  const int wait_ms =
      static_cast<int>(quorl::settings::scaledMillis(quorltopod_times::MAIN_POLL_WAIT));
  for (;;) {
    {
      quorl::MutexLock lock(&devs_map_mutex);
      if (!dev_list.empty() && exploreDevices() < 0) {
        TOPO_TRACE(appl_name, "exploreDevices fatal err -> exit.");
        return 0;
      }
    }
    entry.revents = 0;
    int n = poll(&entry, 1, wait_ms);
    if (n > 0) {
      // Data that came with a hang-up is read first; the read then finds
      // the end of the stream.
      if ((entry.revents & (POLLIN | POLLPRI)) == 0) {
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          endOnLostLink(nm_trace, appl_name, quorld_fd);
        }
        continue;
      }
      bool complete = false;
      try {
        complete = in_msg.readMsg(quorld_fd);
      } catch (int e) {
        TOPO_TRACE(appl_name, "socket %d: caught read exception er_no=%d", quorld_fd.load(), e);
        endOnLostLink(nm_trace, appl_name, quorld_fd);
      }
      if (!complete) continue;
      TOPO_TRACE(appl_name,
                 "socket=%d: got command=%d sub-command=%d source=%d destination=%d state=%d "
                 "sequence=%d.",
                 quorld_fd.load(), in_msg.getCommand(), in_msg.getSubCommand(),
                 in_msg.getSourceId(), in_msg.getDestination(), in_msg.getDestinationState(),
                 in_msg.getSequence());
      NmMsg copy = in_msg;
      in_msg.releasePayload();
      int qrc = in_nm_queue.addQueue(copy, trace, appl_name);
      if (qrc < 0) {
        TOPO_DUMP(appl_name, "", copy.getPayloadPtr(), copy.getPayloadBytes(),
                  "Failed to unlock in_nm_queue. exit.");
        return -1;
      }
      continue;
    }
    if (n == 0) continue;
    const int err = errno;
    TOPO_TRACE(appl_name, "poll error. errno=%d.", err);
    switch (err) {
      case EBADF: {
        TOPO_TRACE(appl_name, "poll error EBADF. close quorld socket=%d and reopen.",
                   quorld_fd.load());
        int old = quorld_fd.exchange(-1);
        if (old != -1) close(old);
        entry.fd = -1;
        do {
          quorl::clock().sleepSeconds(quorltopod_times::REREGISTER_PAUSE);
        } while (registerToQuorld() != 0);
        entry.fd = quorld_fd;
        in_msg = NmMsg(appl_name, &nm_trace);
        TOPO_TRACE(appl_name, "connection reopen fd=%d", quorld_fd.load());
        break;
      }
      case EINTR:
        TOPO_TRACE(appl_name, "poll error EINTR. continue.");
        break;
      case ENOMEM:
        TOPO_TRACE(appl_name, "poll fatal error ENOMEM -> exit.");
        TOPO_TRACE(appl_name, "poll fatal error exit.");
        return 0;
      case EFAULT:
        TOPO_TRACE(appl_name, "poll fatal error EFAULT -> exit.");
        TOPO_TRACE(appl_name, "poll fatal error exit.");
        return 0;
      default:
        break;
    }
  }
}
