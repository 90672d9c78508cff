// Quorlfspd: construction and destruction of the service-processor daemon,
// the SIGTERM handler, start-up, the two registrations, the device-map
// update and the event-log helper. See Quorlfspd.h.
#include "Quorlfspd.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "Clock.h"
#include "EventLogLine.h"
#include "QuorldRc.h"
#include "QuorlfspdTimes.h"
#include "QuorlfspdTrace.h"
#include "Settings.h"

// Brings the daemon up, keeps its CEC records in step with quorld's device list and takes it down
// again. init starts the two workers before it connects to quorld and then to the hardware server,
// so the device list that quorld's registration yields is already applied under hws_devs_mutex.
// The hardware server's registration request goes out through hws_out_queue. When a CEC leaves
// hws_devs, its lock may move to carried_locks and return with a later record. Shutdown runs the
// other way: workers joined, sockets closed, tables cleared.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_FSPD;

const std::string Quorlfspd::NM_FSPD_TRACE_FILE = "/var/qwt/quorl/NmTrace.Fspd";

namespace {
// The daemon's trace writer once start-up has begun; the SIGTERM handler
// writes its one line through it.
std::atomic<NmTrace*> fspd_trace_for_signal{nullptr};
}  // namespace

// SIGTERM (installed by the daemon base's init): one fixed line with a
// single write(2), then the end of the process with status 0, without
// destructors, locks or memory allocation.
void handler_sigTerm(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  // Null until init stores the address of nm_trace, so a signal before that point ends the process
  // without a trace line.
  NmTrace* tr = fspd_trace_for_signal.load();
  if (tr != nullptr) tr->writeFromSignal("SIGTERM received!! quorlfspd shutting down.");
  _exit(0);
}

// pthread_create takes a plain function, so this passes control on to the member. The argument
// must be the Quorlfspd pointer itself, as init passes it, because the cast from void* adjusts no
// base-class address.
void* c_processNmThr(void* daemon) {
  return static_cast<Quorlfspd*>(daemon)->processNmThr(daemon);
}

void* c_processHwsThr(void* daemon) {
  return static_cast<Quorlfspd*>(daemon)->processHwsThr(daemon);
}

Quorlfspd::Quorlfspd() : NmDaemon("QUORLFSPD", NM_FSPD_TRACE_FILE) {
  nm_appl_name = "NM_QUORLFSPD";
  hws_appl_name = "HWS_QUORLFSPD";
  eventLog.setTraceFileName(quorl::settings::path(quorl::settings::EVENT_LOG_FILE).c_str());
  hws_state_async = false;
  timeout1minute = quorlfspd_times::TIMEOUT_1_MINUTE;
  timeout2minutes = quorlfspd_times::TIMEOUT_2_MINUTES;
  timeout4minutes = quorlfspd_times::TIMEOUT_4_MINUTES;
  // -1 marks a socket that was not opened, since 0 is a valid descriptor; the destructor closes
  // anything else.
  quorld_fd = -1;
  hws_fd = -1;
}

Quorlfspd::~Quorlfspd() {
  // The workers stop first: they use the queues and the map that go below.
  end(0, 0);
  if (quorld_fd != -1) close(quorld_fd);
  if (hws_fd != -1) close(hws_fd);
  quorld_fd = -1;
  hws_fd = -1;
  FSPD_TRACE(appl_name, "Sockets to quorld and hws closed!");
  FSPD_TRACE(appl_name, "quorlfspd threads closed.");
  // Both workers are joined by now, but the records keep their rule of being reached under this
  // mutex.
  std::lock_guard<std::mutex> g(hws_devs_mutex);
  hws_devs.clear();
  cecStateChangeTable.clear();
  hcaInfoChangeTable.clear();
}

int Quorlfspd::end(int signal, int ret) {
  // Workers are stopped by a flag and joined, never cancelled: a cancelled
  // worker could leave a queue's mutex held. Each is woken from its queue
  // wait by one message it will not look at.
  stop_workers = true;
  // The flag guards the join: init can fail before either thread exists or between the two
  // creations, and joining a thread that was not created is undefined. Clearing it afterwards lets
  // the destructor call end again after an earlier call. The stop flag is set before the wake
  // message, so the woken worker finds it set.
  if (nm_thread_started) {
    NmMsg wake;
    nm_in_queue.addQueue(wake, trace, appl_name);
    pthread_join(nm_thread, nullptr);
    nm_thread_started = false;
  }
  if (hws_thread_started) {
    HwsMsg wake;
    hws_in_queue.addQueue(wake, trace, appl_name);
    pthread_join(hws_thread, nullptr);
    hws_thread_started = false;
  }
  return NmDaemon::end(signal, ret);
}

int Quorlfspd::init() {
  // Set before the base's init, which installs the SIGTERM handler, so the handler has a writer
  // from its first moment.
  fspd_trace_for_signal = &nm_trace;
  int rc = NmDaemon::init();
  if (rc != 0) return rc;
  // Ignoring SIGCHLD lets the system reap ended children, so none stay behind as zombies.
  signal(SIGCHLD, SIG_IGN);
  // A write to a socket whose peer has closed then fails with EPIPE instead of killing the daemon.
  signal(SIGPIPE, SIG_IGN);

  rc = pthread_create(&nm_thread, nullptr, c_processNmThr, this);
  // pthread_create returns its error number directly and does not set errno, so rc is what gets
  // traced.
  if (rc != 0) {
    FSPD_TRACE(appl_name, "Could not create thread to process the NmMsg quorld queue. rc = %d.",
               rc);
    return NM_FAIL_THREAD_CREATE;
  }
  nm_thread_started = true;
  FSPD_TRACE(appl_name, "Started thread %lu to process the NmMsg quorld queue.",
             static_cast<unsigned long>(nm_thread));
  rc = pthread_create(&hws_thread, nullptr, c_processHwsThr, this);
  if (rc != 0) {
    FSPD_TRACE(appl_name, "Could not create thread to process the HwsMsg hdwr_srvr queue. rc = %d.",
               rc);
    // The request thread is already running at this point; nm_thread_started is what makes end
    // stop and join it.
    return NM_FAIL_THREAD_CREATE;
  }
  hws_thread_started = true;
  FSPD_TRACE(appl_name, "Started thread %lu processing HwsMsg hdwr_srvr queue.",
             static_cast<unsigned long>(hws_thread));

  rc = registerQuorl();
  if (rc != 0) {
    FSPD_TRACE(appl_name, "Unable to register to quorld socket %d. rc = %d.", quorld_fd, rc);
    return rc;
  }
  FSPD_TRACE(appl_name, "Registered to quorld socket %d, my source ID = %d.", quorld_fd,
             my_source_id);
  // Success here means that the connection stands and the registration request is queued, not that
  // the hardware server has answered it.
  rc = registerHws();
  if (rc != 0) {
    FSPD_TRACE(appl_name, "Unable to register to hardware server socket %d. rc = %d.", hws_fd, rc);
    return rc;
  }
  FSPD_TRACE(appl_name, "Registered to hws socket %d.", hws_fd);

  nm_in_queue.nameQueue("nm_in_queue");
  nm_out_queue.nameQueue("nm_out_queue");
  hws_in_queue.nameQueue("hws_in_queue");
  hws_out_queue.nameQueue("hws_out_queue");
  nm_in_queue.signalQueue();
  hws_in_queue.signalQueue();
  return 0;
}

int Quorlfspd::registerQuorl() {
  NmMsg msg(appl_name, &nm_trace);
  int fd = -1;
  int rc = msg.clientConnect(fd, QUORL_FSPD, true, quorlfspd_times::CONNECT_ATTEMPTS);
  if (rc != 0) {
    FSPD_TRACE(appl_name, "Failed clientConnect. rc = %d.", rc);
    return rc;
  }
  // The descriptor stays local until the connect has succeeded, so a failure leaves quorld_fd as
  // it was. The source id and the device list are read from the same message object that made the
  // connection.
  quorld_fd = fd;
  my_source_id = msg.getSourceId();
  std::map<int, NmDevice> devs = msg.getDeviceList();
  FSPD_TRACE(appl_name, "Socket = %d. my_source_id = %d, num_devs = %d. Details: ", quorld_fd,
             my_source_id, static_cast<int>(devs.size()));
  for (const auto& d : devs) {
    FSPD_TRACE(appl_name, "Device ID = %d, vport = %#010x", d.first,
               static_cast<unsigned>(d.second.getVportIpAddr()));
  }
  processUpdateDevMap(devs);
  FSPD_TRACE(appl_name, "Socket = %d. my_source_id = %u, num_devs = %u", quorld_fd,
             static_cast<unsigned>(my_source_id), static_cast<unsigned>(devs.size()));
  return 0;
}

int Quorlfspd::registerHws() {
  int fd = -1;
  int rc = HwsMsg::clientConnect(fd, appl_name, nm_trace, false, quorlfspd_times::CONNECT_ATTEMPTS,
                                 quorl::settings::scaledMillis(quorlfspd_times::HWS_CONNECT_WAIT));
  return queueHwsRegistration(rc, fd);
}

int Quorlfspd::redialHws() {
  int fd = -1;
  int rc =
      HwsMsg::clientConnectOnce(fd, appl_name, nm_trace, false,
                                quorl::settings::scaledMillis(quorlfspd_times::HWS_CONNECT_WAIT));
  return queueHwsRegistration(rc, fd);
}

// Shared end of registerHws and redialHws. A failed connect leaves hws_fd untouched and its result
// is passed back; after a good one the result is that of queueing the request, so a nonzero return
// can also come with hws_fd already set.
int Quorlfspd::queueHwsRegistration(int connect_rc, int fd) {
  if (connect_rc != 0) {
    FSPD_TRACE(appl_name, "Failed clientConnect. rc = %d.", connect_rc);
    return connect_rc;
  }
  hws_fd = fd;
  FSPD_TRACE(appl_name, "Socket = %d. No parsed info.", hws_fd);
  HwsMsg reg;
  reg.msgRegister(hws_fd, false, nm_trace);
  reg.dumpPacket("Quorlfspd::registerHws", nm_trace);
  FSPD_TRACE(appl_name, "Adding register Hws msg to hws_out_queue.");
  return hws_out_queue.addQueue(reg, trace, appl_name);
}

namespace {
const char* frameText(uint16_t major) {
  return major == 3 ? "19" : "24";
}
}  // namespace

// Leaves hws_devs holding exactly the devices that are listed and up. With records 1, 2 and 3 and
// a list of 2 down, 3 up and 4 up, the first loop erases 1, the second erases 2, refreshes 3 and
// adds 4, which leaves 3 and 4, with 1 and 2 noted in away_cecs.
void Quorlfspd::processUpdateDevMap(std::map<int, NmDevice>& devs) {
  static const char* const STARS = "**********************************************";
  // One whole update under the map's lock: the workers never see a map
  // half brought in line.
  std::lock_guard<std::mutex> g(hws_devs_mutex);
  FSPD_TRACE(appl_name, "%s", STARS);
  FSPD_TRACE(appl_name, "map_dev_id_to_vport size = %u.", static_cast<unsigned>(devs.size()));
  int n = 0;
  for (const auto& e : devs) {
    const NmDevice& d = e.second;
    FSPD_TRACE(appl_name, "%d. Device ID = %d, vport = %#010x, MTMS = %s, IP address = %s is %s",
               ++n, e.first, static_cast<unsigned>(d.getVportIpAddr()), d.getMtms().c_str(),
               d.getIpAddr().c_str(), d.isUp() ? "up" : "down");
    FSPD_TRACE(appl_name, "   in a %s\" frame. Major Version = %#06x.",
               frameText(d.getFspMajorVersion()), static_cast<unsigned>(d.getFspMajorVersion()));
  }
  // Runs before and after the changes with the map's mutex already held; it must not lock that
  // mutex itself, as std::mutex is not recursive.
  auto listRecords = [&]() {
    FSPD_TRACE(appl_name, "hws_devs size = %u.", static_cast<unsigned>(hws_devs.size()));
    int i = 0;
    for (const auto& r : hws_devs) {
      FSPD_TRACE(appl_name, "%d. Device ID = %d, vport = %#010x, MTMS = %s.", ++i, r.first,
                 static_cast<unsigned>(r.second.getVport()), r.second.getMtms().c_str());
    }
  };
  listRecords();

  // Records of devices that have left the list go, all of them in this one
  // update: a stale record would still claim its vport.
  for (auto it = hws_devs.begin(); it != hws_devs.end();) {
    if (devs.find(it->first) == devs.end()) {
      FSPD_TRACE(appl_name, "Removing Device ID = %d, vport = %#010x, MTMS = %s.", it->first,
                 static_cast<unsigned>(it->second.getVport()), it->second.getMtms().c_str());
      // Erasing invalidates this iterator, so the loop goes on from the one eraseRecord returns.
      // The trace above reads the record and therefore has to come first.
      it = eraseRecord(it);
    } else {
      ++it;
    }
  }
  for (const auto& e : devs) {
    const NmDevice& d = e.second;
    // Major version 4 alone sets the record's frame flag; the text from frameText serves the
    // trace.
    const bool is24 = d.getFspMajorVersion() == 4;
    auto it = hws_devs.find(e.first);
    if (it != hws_devs.end()) {
      FSPD_TRACE(appl_name, "Device ID %d found.", e.first);
      if (d.isUp()) {
        // The record is refreshed in place, not replaced, so a lock that a request holds on it
        // survives the update.
        it->second.setVport(d.getVportIpAddr());
        it->second.setMtms(d.getMtms());
        it->second.setFrame24(is24);
        FSPD_TRACE(appl_name, "Device ID %d's vport is %#010x.", e.first,
                   static_cast<unsigned>(d.getVportIpAddr()));
        FSPD_TRACE(appl_name, "Device ID %d's MTMS is %s.", e.first, d.getMtms().c_str());
      } else {
        // The returned iterator is not needed, because this loop walks devs and not hws_devs. A
        // listed device that is down and has no record falls through both branches unchanged.
        eraseRecord(it);
        FSPD_TRACE(appl_name, "Device ID %d was removed from list.", e.first);
      }
    } else if (d.isUp()) {
      HwsDevice rec(e.first);
      rec.setVport(d.getVportIpAddr());
      rec.setMtms(d.getMtms());
      rec.setFrame24(is24);
      auto carried = carried_locks.find(e.first);
      if (carried != carried_locks.end()) {
        // The request that held the CEC when it went is still at work on
        // it: the CEC stays its own until that request ends or times out.
        NmMsg holder;
        if (nm_in_queue.findQueueBySeq(holder, carried->second.seq, trace, appl_name)) {
          // The lock goes into rec before the emplace below copies it into the map, so the new
          // record is locked from the start.
          rec.takeOverLock(carried->second);
          FSPD_TRACE(appl_name, "Device ID %d is back; seq %#010x still holds its lock.", e.first,
                     static_cast<unsigned>(carried->second.seq));
        }
        // Dropped whether or not the holder was found: the lock now lives in the record, or its
        // request has ended and nothing would release it.
        carried_locks.erase(carried);
      }
      hws_devs.emplace(e.first, rec);
      away_cecs.erase(e.first);
      FSPD_TRACE(appl_name, "Device ID %d is vport %#010x.", e.first,
                 static_cast<unsigned>(d.getVportIpAddr()));
    }
  }
  listRecords();
  FSPD_TRACE(appl_name, "%s", STARS);
}

// The caller holds hws_devs_mutex. The lock, the device id and the trace values are all read
// through the iterator, so the erase comes last.
std::map<int, HwsDevice>::iterator Quorlfspd::eraseRecord(std::map<int, HwsDevice>::iterator it) {
  const HwsDevice& rec = it->second;
  NmMsg holder;
  // A lock whose request has already left nm_in_queue goes with the record; carrying it would
  // block the returning CEC for a request that no longer exists.
  if (rec.isLocked() && nm_in_queue.findQueueBySeq(holder, rec.getLockedSeq(), trace, appl_name)) {
    carried_locks[it->first] = rec.heldLock();
    FSPD_TRACE(appl_name, "Device ID %d goes while seq %#010x holds its lock; the lock waits for it.",
               it->first, static_cast<unsigned>(rec.getLockedSeq()));
  }
  away_cecs.insert(it->first);
  return hws_devs.erase(it);
}

void Quorlfspd::releaseCarriedLock(int dev_id, int seq) {
  auto it = carried_locks.find(dev_id);
  // The sequence must match, so that a request cannot release a lock carried for another one.
  // Without an entry for the device the call does nothing.
  if (it != carried_locks.end() && it->second.seq == seq) carried_locks.erase(it);
}

void Quorlfspd::logEvent(const char* file, int line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The call consumes args; a second use of the list would need a va_copy made beforehand.
  quorl::vwriteEventLog(eventLog, {nm_appl_name, VERSION, hostname}, file, line, fmt, args);
  va_end(args);
}
