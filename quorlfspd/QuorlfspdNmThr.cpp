// Quorlfspd request thread: the passes over nm_in_queue (dispatch, holds and
// time-outs), the purges of surplus explores and device events, the explore
// start, the device-event handling and the single-operation senders. See
// Quorlfspd.h.
#include <pthread.h>

#include <cstring>
#include <set>

#include "Clock.h"
#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "QuorldRc.h"
#include "Quorlfspd.h"
#include "QuorlfspdTimes.h"
#include "QuorlfspdTrace.h"
#include "Settings.h"
#include "StringTokenizer.h"

namespace {

// Opens the trace block of a timed-out request in timeoutRequest(), so that time-outs stand out
// from the normal traffic.
const char* const BANG_LINE =
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
// Closes the trace of one device event; processDevAsync() writes it on the drop path as well as
// after sending.
const char* const STAR_LINE = "**********************************";

// The bytes are in host order and may contain a zero or a blank: the value 32 holds a byte 0x20,
// which is the blank that separates words. A reader must therefore take the value by its length of
// 4 and not as a word.
std::string raw32(int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  return std::string(b, 4);
}

// An integer of `width` raw host-order bytes; false when fewer came.
bool rawValue(const std::string& bytes, unsigned width, uint32_t& v) {
  // On false, v keeps what the caller had in it. Bytes beyond `width` are ignored, and the 1- and
  // 2-byte forms are widened without a sign, so a 2-byte field of all one bits gives 65535 and not
  // -1.
  if (bytes.size() < width) return false;
  v = 0;
  if (width == 1) v = static_cast<uint8_t>(bytes[0]);
  if (width == 2) {
    uint16_t s;
    // Copied instead of read through a cast pointer, because the bytes of a string need not be
    // aligned for a 16-bit integer.
    std::memcpy(&s, bytes.data(), 2);
    v = s;
  }
  if (width == 4) std::memcpy(&v, bytes.data(), 4);
  return true;
}

// The raw value that follows the first word `keyword` of a keyword payload.
bool findRaw(const std::string& payload, const char* keyword, unsigned width, std::string& raw) {
  // Words are read up to the keyword, then the value is cut off by length, since its bytes may
  // include a blank. The result is false both when the keyword is absent and when fewer than
  // `width` bytes follow it.
  StringTokenizer tok(payload, ' ');
  for (;;) {
    std::string w = tok.getToken();
    if (w.empty()) return false;
    if (w == keyword) {
      raw = tok.getTokenByLen(width);
      return raw.size() == width;
    }
  }
}

// A message that has left the first-send states without a send timer has
// nothing that would ever end it.
bool hasNoTimer(const NmMsg& m) {
  time_t delta = 0;
  // Without a timer the delta is given as 999 and nothing is overdue; every
  // time-out of this daemon is far below 999 s, so an armed timer at 999 s
  // is overdue.
  return !m.getMsgSentDelta(delta) && delta == 999;
}

// The busy answer of a surplus explore: "EXPSTATE " and BUSY as 4 bytes.
std::string busyPayload() {
  // Nine characters including the blank, then four raw bytes: 13 bytes in all. The blank belongs
  // to the format, as it separates the keyword from its value.
  return std::string("EXPSTATE ") + raw32(BUSY);
}

}  // namespace

// Looks at the first character alone: "4" gives 4, while "0", a letter or an empty text is
// refused. On refusal `number` is left as it was, so callers must test the result before they use
// it.
bool Quorlfspd::portFromText(const std::string& port, uint16_t& number) {
  if (port.empty() || port[0] < '1' || port[0] > '9') return false;
  number = static_cast<uint16_t>(port[0] - '0');
  return true;
}

// Finds the request, changes a copy and stores the copy back, all under nm_update_mutex, so that
// two threads updating through this lock can't lose each other's change. The callback runs with
// the mutex held and must not call updateRequest() again, as the mutex isn't recursive. False
// means that nothing was stored.
bool Quorlfspd::updateRequest(int seq, eNmMsgCommand command,
                              const std::function<void(NmMsg&)>& change) {
  std::lock_guard<std::mutex> g(nm_update_mutex);
  NmMsg queued;
  if (!nm_in_queue.findQueueBySeq(queued, seq, trace, nm_appl_name)) return false;
  // The sequence alone isn't taken as proof of identity: a queued message with the same number but
  // another command is left untouched, and the caller is told that its request is gone.
  if (queued.getCommand() != command) return false;
  change(queued);
  return nm_in_queue.updateQueueBySeq(queued, nm_trace, nm_appl_name);
}

// Gives the CEC back when a request ends. It takes hws_devs_mutex itself, so a caller must not
// hold that mutex. When the device is no longer in hws_devs, the lock is released through
// releaseCarriedLock() instead, still under the mutex.
void Quorlfspd::releaseCecLock(int dev_id, int seq, bool clear_visited) {
  std::lock_guard<std::mutex> g(hws_devs_mutex);
  auto it = hws_devs.find(dev_id);
  if (it == hws_devs.end()) {
    releaseCarriedLock(dev_id, seq);
    return;
  }
  // Read before releaseLock(), because afterwards the lock no longer tells whether this sequence
  // was the holder, and the decision about the visited maps below depends on that.
  const bool held = it->second.getLockedSeq() == seq;
  it->second.releaseLock(seq);
  FSPD_TRACE(nm_appl_name, "Try unlock seq %#010x. Resulted with lock-seq = %#010x.",
             static_cast<unsigned>(seq), static_cast<unsigned>(it->second.getLockedSeq()));
  // The visited maps belong to the chain that holds the CEC; a request that
  // never held it (VPD, counters) leaves another explore's maps alone.
  if (clear_visited && held) it->second.clearVisitedHCAs();
}

// ---- The thread ------------------------------------------------------------

void* Quorlfspd::processNmThr(void* daemon) {
  // The thread alternates between waiting on an empty queue and passes over a filled one. It
  // leaves the loop when stop_workers is set or when a queue call fails for good; either way the
  // pointer it was started with is returned.
  FSPD_TRACE(nm_appl_name, "Run forever on new thread pid = %lu.",
             static_cast<unsigned long>(pthread_self()));
  while (!stop_workers) {
    if (nm_in_queue.sizeQueue(trace, nm_appl_name) == 0) {
      // Blocks only on an empty queue: with messages queued the thread
      // passes every second, so time-outs fall when they are due.
      int n = nm_in_queue.waitQueue(trace, nm_appl_name);
      if (n < 0) {
        FSPD_TRACE(appl_name, "waitQueue() fatal error. rc = %d. Exiting.", n);
        return daemon;
      }
      // The stop may have been requested while the thread was blocked in waitQueue(), so the flag
      // is looked at again before any work is started.
      if (stop_workers) break;
      if (n == 0) {
        // The wait ended without an error and without a message. The pause keeps the loop from
        // spinning if that happens repeatedly.
        quorl::clock().sleepSeconds(quorlfspd_times::IDLE_QUEUE_PAUSE);
        continue;
      }
    }
    // False stands for a fatal queue error and ends the thread. A pass cut short by stop_workers
    // returns true, and the loop condition then ends the thread.
    if (!processNmPass()) return daemon;
    quorl::clock().sleepSeconds(quorlfspd_times::REQUEST_PASS_PAUSE);
  }
  return daemon;
}

bool Quorlfspd::processNmPass() {
  // The pass handles at most the messages queued at its start, each once.
  const int n = nm_in_queue.sizeQueue(trace, nm_appl_name);
  // Sequences met in this pass. Keyed by sequence alone because held_since is, and used at the end
  // to decide which waiting times may be forgotten.
  std::set<int> seen;
  // (sequence, command) of every message handled in this pass.
  std::set<std::pair<int, int>> handled;
  // `i` is a slot of the queue and `done` a number of messages, and they drift apart as soon as
  // one is removed. With three messages queued and the first one dropped, done is 1 but i stays 0,
  // because the second message has moved into slot 0.
  int i = 0;
  int done = 0;
  while (done < n && !stop_workers) {
    NmMsg msg;
    int rc = nm_in_queue.getQueue(msg, i, trace, nm_appl_name);
    if (rc < 0) {
      FSPD_TRACE(nm_appl_name, "Fatal error nm_in_queue.getQueue(). rc = %d. Exiting.", rc);
      return false;
    }
    // No message came from this slot, so the pass ends early. Whatever is still queued is looked
    // at by the next pass.
    if (rc > 0) break;
    ++done;
    seen.insert(msg.getSequence());
    handled.insert({msg.getSequence(), msg.getCommand()});
    bool removed = false;
    // A message already sent isn't dispatched again; it waits for its replies, and here it is just
    // checked for being overdue. One still in a first-send state goes to dispatch on each pass,
    // which is how a request refused a CEC lock or put on hold gets its next try.
    if (!msg.isFirstSend()) {
      if (msg.isMsgTimeout()) {
        if (!timeoutRequest(msg, removed)) return false;
      } else if (hasNoTimer(msg)) {
        if (!dropMessage(msg, removed, "Sent message without a time-out")) return false;
      }
    } else if (!dispatchMessage(msg, removed)) {
      return false;
    }
    if (!nextSlot(i, msg, handled)) return false;
  }
  // A held request that has left the queue is forgotten; one this pass did
  // not reach (the queue moved under it) keeps its waiting time.
  for (auto it = held_since.begin(); it != held_since.end();) {
    NmMsg probe;
    bool queued = seen.count(it->first) != 0 ||
                  nm_in_queue.findQueueBySeq(probe, it->first, trace, nm_appl_name);
    // erase() returns the following iterator, which is why the loop header has no step of its own.
    // Stepping an erased iterator would be undefined.
    it = queued ? std::next(it) : held_since.erase(it);
  }
  return true;
}

// Sets `i` to the slot to handle next. Say A, B, C, D are queued, C in slot 2 was just handled,
// and A and B were taken meanwhile. The queue is now C, D and slot 2 is empty. Slot 1 holds D, not
// yet handled, so i becomes 1; slot 0 holds C, handled, so the search stops and D is next. False
// means a fatal queue error.
bool Quorlfspd::nextSlot(int& i, const NmMsg& msg, const std::set<std::pair<int, int>>& handled) {
  // Whatever the handler did, and whatever the hardware-server thread did
  // meanwhile (a purge, a completion, a take before a store-back or a
  // time-out), the queue tells where the pass stands: it steps only past a
  // slot that still holds the message just handled.
  auto at = [&](int slot, NmMsg& m, bool& present) {
    int rc = nm_in_queue.getQueue(m, slot, trace, nm_appl_name);
    if (rc < 0) {
      FSPD_TRACE(nm_appl_name, "Fatal error nm_in_queue.getQueue(). rc = %d. Exiting.", rc);
      return false;
    }
    // A positive code isn't an error here. It says that the slot gave no message, which is normal
    // once the queue has become shorter.
    present = rc == 0;
    return true;
  };
  NmMsg m;
  bool present = false;
  if (!at(i, m, present)) return false;
  // Both sequence and command must match before the slot is passed; otherwise a different message
  // that moved into it would be skipped for this pass.
  if (present && m.getSequence() == msg.getSequence() && m.getCommand() == msg.getCommand()) {
    ++i;
    return true;
  }
  // Messages before the slot went: the ones that moved down past it were
  // not handled yet, so the pass goes back to the first of them.
  while (i > 0) {
    if (!at(i - 1, m, present)) return false;
    if (present && handled.count({m.getSequence(), m.getCommand()}) != 0) break;
    --i;
  }
  return true;
}

// Removes a message without answering it: nothing is put on nm_out_queue, so this is for requests
// that can't be served or are finished. False is returned for a fatal queue error alone; whether
// the message really went is reported in `removed`.
bool Quorlfspd::dropMessage(NmMsg& msg, bool& removed, const char* why) {
  FSPD_TRACE(nm_appl_name, "%s: cmd = %d, scmd = %d, seq = %#010x. Dropping request.", why,
             msg.getCommand(), msg.getSubCommand(), static_cast<unsigned>(msg.getSequence()));
  int rc = nm_in_queue.rmQueue(msg, nm_trace, nm_appl_name);
  if (rc < 0) {
    FSPD_TRACE(nm_appl_name, "Fatal error nm_in_queue.rmQueue(). rc = %d. Exiting.", rc);
    return false;
  }
  // 1: the queue's lock was not taken; the message is looked at again on
  // the next pass.
  removed = rc == 0;
  held_since.erase(msg.getSequence());
  return true;
}

bool Quorlfspd::timeoutRequest(NmMsg& msg, bool& removed) {
  FSPD_TRACE(hws_appl_name, "%s", BANG_LINE);
  const int seq = msg.getSequence();
  // The CEC concerned is the sender of a device event but the target of an application request, so
  // the ID comes from a different field for each.
  const int dev_id = msg.getCommand() == DEV_ASYNC ? msg.getSourceId() : msg.getDestination();
  NmMsg taken;
  // Only the thread whose take succeeds ends the request: a reply that
  // completed it meanwhile has answered it already.
  if (!nm_in_queue.takeQueueBySeqAndCommand(taken, seq, msg.getCommand(), nm_trace, nm_appl_name)) {
    FSPD_TRACE(nm_appl_name, "Msg seq %#010x timed out but is no longer queued; nothing to answer.",
               static_cast<unsigned>(seq));
    FSPD_TRACE(hws_appl_name, "%s", BANG_LINE);
    // `removed` and the CEC lock are left alone on this path, since whoever took the request is
    // the one that ends it. The thread goes on as usual.
    return true;
  }
  removed = true;
  // A device event has no requester waiting for an answer, so it is just taken off the queue and
  // its CEC unlocked. Other requests are answered as timed out first.
  if (taken.getCommand() != DEV_ASYNC) {
    FSPD_TRACE(nm_appl_name, "Msg (not Async) timed out. Reply DevTimeOut.");
    taken.msgDevTimedout();
    int rc = nm_out_queue.addQueue(taken, nm_trace, nm_appl_name);
    // A return of 1 gets one more try. If that fails too, it is traced and the CEC is still
    // released below; a negative code makes the caller end the thread.
    if (rc == 1) rc = nm_out_queue.addQueue(taken, nm_trace, nm_appl_name);
    if (rc != 0) {
      FSPD_TRACE(nm_appl_name, "Msg timed out. Fatal error in nm_out_queue.addQueue(). rc = %d.",
                 rc);
      if (rc < 0) return false;
    }
  }
  FSPD_TRACE(nm_appl_name,
             "Msg timed out. Reply, unlock device ID %d (seq %#010x) and clean visited HCAs.",
             dev_id, static_cast<unsigned>(seq));
  // The CEC must be given back here, because the chain that held it won't finish any more and
  // later explores and events would otherwise be refused. The visited maps are cleared only if
  // this sequence was the holder, so a timed-out counter request doesn't disturb a running
  // explore.
  releaseCecLock(dev_id, seq, true);
  FSPD_TRACE(hws_appl_name, "%s", BANG_LINE);
  return true;
}

// Used for requests held while their CEC is away from the device map, so that they wait as long as
// they would after being sent: one minute for the port operations, matching sendPortRequest(), and
// four minutes otherwise.
long Quorlfspd::sendTimeoutOf(int scmd) const {
  switch (scmd) {
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE:
      return timeout1minute;
    default:
      return timeout4minutes;
  }
}

// Keeps a request queued until what it lacks turns up. The first call notes the start time, and
// later calls, one for each pass that still can't serve it, compare against it. The message isn't
// marked as sent, so dispatch sees it again. A negative timeout selects four minutes.
void Quorlfspd::holdRequest(NmMsg& msg, bool& removed, const char* why, long timeout) {
  if (timeout < 0) timeout = timeout4minutes;
  const int seq = msg.getSequence();
  const int64_t now = quorl::clock().monotonicMillis();
  auto it = held_since.find(seq);
  if (it == held_since.end()) {
    // Noted once and not refreshed by later calls; a refreshed start would push the time-out ahead
    // on every pass, and it would never fall due.
    held_since[seq] = now;
    FSPD_TRACE(
        nm_appl_name,
        "%s: request seq %#010x (scmd = %d) waits; it is answered DEV_TIMED_OUT after %ld s.", why,
        static_cast<unsigned>(seq), msg.getSubCommand(), timeout);
    return;
  }
  // Real time is converted to the daemon's scaled time. With a time scale of 0.5 and a timeout of
  // 60, a request held for 30000 ms has waited 30.0 / 0.5 = 60 and is due.
  double waited = static_cast<double>(now - it->second) / 1000.0 / quorl::settings::timeScale();
  // The small margin absorbs floating-point rounding, so that a wait that is exactly due isn't put
  // off by one more pass.
  if (waited + 1e-9 < timeout) return;
  held_since.erase(it);
  NmMsg taken;
  if (!nm_in_queue.takeQueueBySeqAndCommand(taken, seq, msg.getCommand(), nm_trace, nm_appl_name)) {
    return;
  }
  // Set only after a successful take. If another thread got the message first, no second answer is
  // made for it.
  removed = true;
  FSPD_TRACE(nm_appl_name, "Msg (not Async) timed out. Reply DevTimeOut.");
  taken.msgDevTimedout();
  int rc = nm_out_queue.addQueue(taken, nm_trace, nm_appl_name);
  if (rc == 1) rc = nm_out_queue.addQueue(taken, nm_trace, nm_appl_name);
  if (rc != 0)
    FSPD_TRACE(nm_appl_name, "Held msg timed out. nm_out_queue.addQueue() failed. rc = %d.", rc);
}

// ---- Dispatch --------------------------------------------------------------

bool Quorlfspd::dispatchMessage(NmMsg& msg, bool& removed) {
  // The result tells whether the thread may go on, not whether the request was served. A refused
  // lock, a held request or a failed send returns true, and false comes from dropMessage() when
  // the queue fails for good.
  switch (msg.getCommand()) {
    case APPL_QUERY:
      return dispatchApplQuery(msg, removed);
    case DEV_ASYNC: {
      const int dev_id = msg.getSourceId();
      const int seq = msg.getSequence();
      bool known = false;
      bool granted = false;
      int vport = -1;
      {
        // Lookup and tryLock() are done under one hold of the mutex, so the device can't leave the
        // map between them. The block ends before any queue or send work, because releaseCecLock()
        // takes the same mutex.
        std::lock_guard<std::mutex> g(hws_devs_mutex);
        auto it = hws_devs.find(dev_id);
        if (it != hws_devs.end()) {
          known = true;
          vport = it->second.getVport();
          granted = it->second.tryLock(seq, quorlfspd_times::DEV_ASYNC_HOLD);
        }
      }
      if (!known) {
        FSPD_TRACE(nm_appl_name,
                   "DEV_ASYNC request seq = %#010x. Device-ID =%d not found -> drop DevAsync.",
                   static_cast<unsigned>(seq), dev_id);
        return dropMessage(msg, removed, "DEV_ASYNC of an unknown device");
      }
      // The CEC is busy. The event stays queued in its first-send state and tries for the lock
      // again on the next pass.
      if (!granted) return true;
      FSPD_DUMP(nm_appl_name, "Incoming Async Payload:", msg.getPayload());
      FSPD_TRACE(nm_appl_name, "DEV_ASYNC locked_seq = %#010x.", static_cast<unsigned>(seq));
      FSPD_TRACE(nm_appl_name, "CEC vport %#010x was successfully locked for async.",
                 static_cast<unsigned>(vport));
      NmMsg latest;
      // The copy in `msg` was read before the lock was granted, and the event may have been taken
      // since. The handler therefore works on a fresh copy.
      bool found = nm_in_queue.findQueueBySeq(latest, seq, nm_trace, nm_appl_name);
      FSPD_TRACE(nm_appl_name, "found=%d", found ? 1 : 0);
      if (!found) {
        // The lock was granted to an event that no longer exists. It must be returned here, as no
        // reply or time-out of that event would follow to do it.
        releaseCecLock(dev_id, seq, false);
        return true;
      }
      int rc = processDevAsync(latest, static_cast<unsigned>(dev_id), static_cast<unsigned>(vport),
                               removed);
      // The code is traced and goes no further: a failed event must not end the thread that serves
      // the other devices.
      FSPD_TRACE(nm_appl_name, "processDevAsync() rc = %d.", rc);
      return true;
    }
    case NM_ASYNC:
      if (msg.getSubCommand() == UPDATE_DEV_MAP) {
        FSPD_TRACE(nm_appl_name, "UPDATE_DEV_MAP request seq = %#010x.",
                   static_cast<unsigned>(msg.getSequence()));
        // The map is applied before the message is removed. If the removal doesn't get the queue's
        // lock, the message stays and the same map is applied again on the next pass, so applying
        // it twice must do no harm.
        std::map<int, NmDevice> devs = msg.getDeviceList();
        processUpdateDevMap(devs);
        return dropMessage(msg, removed, "UPDATE_DEV_MAP applied");
      }
      FSPD_TRACE(nm_appl_name, "Unrecognized sub command %d, scmd = %d. Dropping request.",
                 msg.getCommand(), msg.getSubCommand());
      return dropMessage(msg, removed, "Unrecognized NM_ASYNC");
    default:
      FSPD_TRACE(nm_appl_name, "Unrecognized command %d, scmd = %d. Dropping request.",
                 msg.getCommand(), msg.getSubCommand());
      return dropMessage(msg, removed, "Unrecognized command");
  }
}

// Sorts a request by what is known of its CEC before looking at the operation. A CEC that is away,
// or one without a vport, makes the request wait; an entirely unknown one gets it dropped without
// an answer; the rest go to the handler of their subcommand.
bool Quorlfspd::dispatchApplQuery(NmMsg& msg, bool& removed) {
  const int dev_id = msg.getDestination();
  const int seq = msg.getSequence();
  bool known = false;
  bool away = false;
  int vport = -1;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev_id);
    if (it != hws_devs.end()) {
      known = true;
      vport = it->second.getVport();
    } else {
      away = away_cecs.count(dev_id) != 0;
    }
  }
  if (away) {
    // quorld handed the request over for a CEC it knows: it waits for the
    // CEC's return as the request holding the CEC does, and is answered at
    // its time-out if the CEC stays away.
    holdRequest(msg, removed, "APPL_QUERY of a device away from the device map",
                sendTimeoutOf(msg.getSubCommand()));
    return true;
  }
  if (!known) {
    FSPD_TRACE(appl_name, "APPL_QUERY device ID %d's vport not found.", dev_id);
    return dropMessage(msg, removed, "APPL_QUERY of an unknown device");
  }
  // -1 marks a device without a vport. It must be caught before the cast below, which would turn
  // it into 0xFFFFFFFF and address a request to that.
  if (vport == -1) {
    holdRequest(msg, removed, "APPL_QUERY device without vport");
    return true;
  }
  const unsigned uvport = static_cast<unsigned>(vport);
  // A request that waited for its vport starts its own time-out from here.
  if (msg.getSubCommand() != GET_VPD) held_since.erase(seq);

  switch (msg.getSubCommand()) {
    case EXPLORE:
    case EXPLORE_SW:
      return dispatchExplore(msg, removed, dev_id, uvport);
    case GET_VPD:
      return dispatchGetVpd(msg, removed, dev_id, uvport);
    case REGISTER_FOR_EVENTS:
      return dispatchRegisterForEvents(msg, removed);
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE:
      return dispatchPortQuery(msg, removed, dev_id, uvport);
    default:
      FSPD_TRACE(nm_appl_name, "Unrecognized sub command %d, scmd = %d. Dropping request.",
                 msg.getCommand(), msg.getSubCommand());
      return dropMessage(msg, removed, "Unrecognized APPL_QUERY");
  }
}

// An explore needs the CEC for itself, so it takes the CEC lock under its own sequence before
// anything is sent. The lock isn't released here after a successful start: it stays with the
// sequence while the replies come in.
bool Quorlfspd::dispatchExplore(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport) {
  const int seq = msg.getSequence();
  const unsigned udev = static_cast<unsigned>(dev_id);
  bool granted = false;
  int holder = -1;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev_id);
    if (it != hws_devs.end()) {
      // `granted` also stays false if the device left the map since dispatchApplQuery() looked.
      // The request then remains queued, and the next pass sorts it anew as away or unknown.
      granted = it->second.tryLock(seq, 0);
      // Read under the same mutex as the attempt, so the trace names the sequence that really has
      // the CEC: this one on success, the competing one on refusal.
      holder = it->second.getLockedSeq();
    }
  }
  if (!granted) {
    FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name,
                  "EXPLORE: Cannot lock vport %#010x, device ID %d with seq %#010x. CEC is already "
                  "locked by %#010x.",
                  uvport, dev_id, static_cast<unsigned>(seq), static_cast<unsigned>(holder));
    return true;
  }
  FSPD_TRACE_AS(
      "dispatchApplQuery", nm_appl_name,
      "EXPLORE: CEC vport %#010x, device ID %d (seq %#010x) was successfully locked by %s.", uvport,
      dev_id, static_cast<unsigned>(holder), nmMsgSubCommandString(msg.getSubCommand()));
  int rc = processExplore(msg, udev, uvport, removed);
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "processExplore() rc = %d.", rc);
  return true;
}

// Asks for the VPD of one HCA. No CEC lock is taken, so it can run beside an explore of the same
// CEC.
bool Quorlfspd::dispatchGetVpd(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport) {
  const int seq = msg.getSequence();
  const unsigned udev = static_cast<unsigned>(dev_id);
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "GET_VPD request seq = %#x.",
                static_cast<unsigned>(seq));
  // The payload of this request is the location of the HCA. It is translated into the handle that
  // the hardware server is asked with.
  const std::string loc = msg.getPayload();
  int handle = -1;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev_id);
    if (it != hws_devs.end()) handle = it->second.mapFspHcaHandle(loc);
  }
  // The device hasn't got a handle for this location, so the request waits and is looked up again
  // on the next pass.
  if (handle < 0) {
    holdRequest(msg, removed, "GET_VPD for an unknown HCA");
    return true;
  }
  // The waiting time is cleared here and not in dispatchApplQuery(), which leaves GET_VPD out on
  // purpose. Clearing it there on each pass would restart the wait for an unknown HCA every time,
  // and its time-out would never be reached.
  held_since.erase(seq);
  // This marks the local copy. processGetVpd() sees the mark and hands the time-out on, so that
  // storeAndSend() puts it on the queued request as well. Without that, the queued request would
  // count as unsent and be dispatched again on the next pass.
  msg.msgSent(quorlfspd_times::scaledTimeout(timeout4minutes));
  int rc = processGetVpd(msg, udev, uvport, static_cast<unsigned>(handle));
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "processGetVpd() rc = %d.", rc);
  return true;
}

bool Quorlfspd::dispatchRegisterForEvents(NmMsg& msg, bool& removed) {
  const int seq = msg.getSequence();
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "REGISTER_FOR_EVENTS request seq = %#x.",
                static_cast<unsigned>(seq));
  int rc = processRegisterForEvents(seq);
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "processRegisterForEvents() rc = %d.", rc);
  // Every explore subscribes the CEC's events again; nothing more is
  // done for this request, so it does not stay queued.
  return dropMessage(msg, removed, "REGISTER_FOR_EVENTS served by every explore");
}

// Shared by the four statistics and diagnostics operations, which address one port of one HCA.
// They don't take the CEC lock and run on a one-minute time-out. SET_DIAGNOSTICS_MODE is read by
// its own getter because it also carries a mode.
bool Quorlfspd::dispatchPortQuery(NmMsg& msg, bool& removed, int dev_id, unsigned int uvport) {
  const int seq = msg.getSequence();
  const unsigned udev = static_cast<unsigned>(dev_id);
  const eNmMsgSubCommand scmd = msg.getSubCommand();
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name, "%s request seq = %#x.",
                nmMsgSubCommandString(scmd), static_cast<unsigned>(seq));
  std::string loc, port, guid, prefix;
  unsigned char mode = 0;
  if (scmd == SET_DIAGNOSTICS_MODE) {
    if (msg.getSetDiagInfo(mode, loc, port, guid, prefix) != 0) {
      return dropMessage(msg, removed, "SET_DIAGNOSTICS_MODE without its mode");
    }
  } else {
    msg.getStatsInfo(loc, port, guid, prefix);
  }
  // The port is checked before sending although sendPortRequest() checks it too. Here a bad port
  // removes the request; there it would just return an error and leave the request queued, to fail
  // again on every pass.
  uint16_t port_number = 0;
  if (!portFromText(port, port_number)) {
    FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name,
                  "Port text \"%s\" of %s is not a port number 1 to 9.", port.c_str(),
                  nmMsgSubCommandString(scmd));
    return dropMessage(msg, removed, "Statistics or diagnostics request without a valid port");
  }
  // Cuts the port part off the location: "U1-P1-C2-T1" becomes "U1-P1-C2", the form handed to
  // mapValmorDrcIndex(). A location without "-T" gives an empty text.
  size_t cut = loc.find("-T");
  const std::string hca_loc = cut == std::string::npos ? std::string() : loc.substr(0, cut);
  int drc = -1;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev_id);
    if (it != hws_devs.end()) drc = it->second.mapValmorDrcIndex(hca_loc);
  }
  const unsigned udrc = static_cast<unsigned>(drc);
  int rc = 0;
  const char* name = "";
  if (scmd == RESET_STATISTICS) {
    rc = processResetStatistics(msg, udev, uvport, udrc, port);
    name = "processResetStatistics";
  } else if (scmd == READ_STATISTICS) {
    rc = processReadStatistics(msg, udev, uvport, udrc, port);
    name = "processReadStatistics";
  } else if (scmd == SET_DIAGNOSTICS_MODE) {
    rc = processSetDiagnosticsMode(msg, udev, uvport, udrc, port, mode);
    name = "processSetDiagnosticsMode";
  } else {
    rc = processGetDiagnosticsMode(msg, udev, uvport, udrc, port);
    name = "processGetDiagnosticsMode";
  }
  FSPD_TRACE_AS("dispatchApplQuery", nm_appl_name,
                "%s rc = %d, DRC index = %#x, port = %s, loc = %s, maploc = %s, vport = %#010x.",
                name, rc, udrc, port.c_str(), loc.c_str(), hca_loc.c_str(), uvport);
  return true;
}

// ---- Purges ----------------------------------------------------------------

eNotificationType Quorlfspd::parseEventType(std::string payload) {
  // Returns the type of the first EVENTTYPE in the payload, or NONE when the keyword is missing or
  // its value is cut short. The number isn't checked against the known types; processDevAsync()
  // sends the ones it doesn't handle to its default branch.
  std::string raw;
  StringTokenizer tok(payload, ' ');
  for (;;) {
    std::string w = tok.getToken();
    if (w.empty()) return NONE;
    if (w != "EVENTTYPE") continue;
    // Taken by length and not as a word, because the raw integer may contain a byte equal to the
    // blank separator.
    raw = tok.getTokenByLen(4);
    uint32_t v = 0;
    if (!rawValue(raw, 4, v)) {
      FSPD_TRACE(nm_appl_name, "EVENTTYPE is cut short (%zu bytes). The Event Type is NONE.",
                 raw.size());
      return NONE;
    }
    const int32_t type = static_cast<int32_t>(v);
    FSPD_TRACE(nm_appl_name, "The Event Type is %d = %s.", type, notificationTypeString(type));
    return static_cast<eNotificationType>(type);
  }
}

// Called by an explore that has just got the CEC, to clear away others queued for the same device.
// Each one purged is answered as busy, so its requester isn't left waiting for the time-out. The
// explore with sequence `seq` itself is kept.
void Quorlfspd::purgeExcessiveExplores(int seq, int dev_id) {
  FSPD_TRACE(nm_appl_name,
             "Current msg: Device ID = %d Seq = %#010x. Explore: cmd = %d sub-cmd = %d", dev_id,
             static_cast<unsigned>(seq), APPL_QUERY, EXPLORE);
  int i = 0;
  for (;;) {
    NmMsg m;
    if (nm_in_queue.getQueue(m, i, trace, nm_appl_name) != 0) break;
    FSPD_TRACE(nm_appl_name, "Device ID = %d, Seq = %#010x", m.getDestination(),
               static_cast<unsigned>(m.getSequence()));
    // EXPLORE_SW doesn't count as surplus even for the same device, since only the plain EXPLORE
    // subcommand matches. Such a request stays queued and tries for the lock later.
    const bool surplus = m.getDestination() == dev_id && m.getCommand() == APPL_QUERY &&
                         m.getSubCommand() == EXPLORE && m.getSequence() != seq;
    NmMsg taken;
    if (!surplus || !nm_in_queue.takeQueueBySeqAndCommand(taken, m.getSequence(), APPL_QUERY,
                                                          nm_trace, nm_appl_name)) {
      // The index moves on only when nothing was taken. After a successful take the next message
      // has slipped into slot i and is examined there. A failed take also steps on, so the loop
      // can't hang on one message.
      ++i;
      continue;
    }
    FSPD_TRACE(nm_appl_name, "Purge msg: Device ID = %d, Seq = %#010x.", taken.getDestination(),
               static_cast<unsigned>(taken.getSequence()));
    taken.msgDevReply(busyPayload());
    int rc = nm_out_queue.addQueue(taken, nm_trace, nm_appl_name);
    if (rc != 0)
      FSPD_TRACE(nm_appl_name,
                 "Msg busy. nm_out_queue.addQueue() of the busy answer failed. rc = %d.", rc);
  }
}

// Drops queued events of the same device and type as the one about to be handled. No answer is
// sent, because the event that stays causes the data to be queried afresh. A different type from
// the same device is kept, as it calls for other requests.
void Quorlfspd::purgeExcessiveDevAsync(int seq, int dev_id, eNotificationType type) {
  FSPD_TRACE(nm_appl_name, "Current msg: Device ID = %d Event-Type = %d Seq = %#010x.", dev_id,
             type, static_cast<unsigned>(seq));
  int i = 0;
  for (;;) {
    NmMsg m;
    if (nm_in_queue.getQueue(m, i, trace, nm_appl_name) != 0) break;
    const eNotificationType own = parseEventType(m.getPayload());
    FSPD_TRACE(nm_appl_name, "Device ID = %d, Event-Type = %d, Seq = %#010x", m.getSourceId(), own,
               static_cast<unsigned>(m.getSequence()));
    const bool surplus = m.getSourceId() == dev_id && own == type && m.getSequence() != seq;
    NmMsg taken;
    if (!surplus || !nm_in_queue.takeQueueBySeqAndCommand(taken, m.getSequence(), m.getCommand(),
                                                          nm_trace, nm_appl_name)) {
      // As in purgeExcessiveExplores(), the slot is examined again after a removal and passed
      // otherwise.
      ++i;
      continue;
    }
    FSPD_TRACE(nm_appl_name, "Purge msg: Device ID = %d, Event-Type = %d, Seq = %#010x.", dev_id,
               own, static_cast<unsigned>(taken.getSequence()));
  }
}

// ---- Store-back and sending ------------------------------------------------

int Quorlfspd::storeAndSend(NmMsg& req, int add_replies, long timeout,
                            const std::string* new_payload, std::vector<HwsMsg>& requests,
                            const std::vector<const char*>& texts) {
  // replySends() tells which side is calling. If it is set, the caller is already inside the
  // handling of a reply under the update lock, and calling updateRequest() here would block on the
  // mutex its own thread holds. The requests are then just collected, and the change is made on
  // the caller's copy.
  if (replySends() != nullptr) {
    // A builder on the hardware-server thread: that thread holds the update
    // lock and stores the request back itself once the reply is handled.
    req.expectSubReply(add_replies);
    // A timeout of 0 leaves a running timer as it is, and a null payload keeps the old one.
    // Follow-up requests use this so that the time-out covers the whole chain and doesn't start
    // over with each step.
    if (timeout > 0) req.msgSent(timeout);
    if (new_payload != nullptr) req.setPayload(*new_payload);
    for (size_t k = 0; k < requests.size(); ++k) {
      replySends()->push_back(requests[k]);
      if (k < texts.size() && texts[k] != nullptr) {
        FSPD_TRACE(nm_appl_name, "%s expected-sub-replies = %d.", texts[k],
                   req.getExpectedSubReplies());
      }
    }
    return 0;
  }
  // The work is applied to the queued request itself, under the update
  // lock: a reply that the hardware-server side handled meanwhile (its
  // count, its payload) is kept, and a request that has gone is not brought
  // back.
  bool stored = updateRequest(req.getSequence(), req.getCommand(), [&](NmMsg& q) {
    q.expectSubReply(add_replies);
    if (timeout > 0) q.msgSent(timeout);
    if (new_payload != nullptr) q.setPayload(*new_payload);
    // Hands the stored state back to the caller, so that the reply counts traced below include
    // what other replies changed meanwhile.
    req = q;
  });
  // Nothing is sent if the request couldn't be stored, since the replies would find no request
  // waiting for them.
  if (!stored) {
    FSPD_TRACE(nm_appl_name, "nm_in_queue.modifyQueue() failed. rc = %d. Exiting.",
               MODIFIY_QUEUE_ERROR);
    return MODIFIY_QUEUE_ERROR;
  }
  // Sending comes after the store on purpose. A reply can arrive as soon as a message is out, and
  // it must find the raised reply count already in the queue, or the request could look complete
  // too early.
  int rc = 0;
  for (size_t k = 0; k < requests.size(); ++k) {
    rc = hws_out_queue.addQueue(requests[k], nm_trace, hws_appl_name);
    if (rc == 1) rc = hws_out_queue.addQueue(requests[k], nm_trace, hws_appl_name);
    // `texts` runs parallel to `requests`. A null entry sends silently, so one text can speak for
    // several messages.
    if (k < texts.size() && texts[k] != nullptr) {
      FSPD_TRACE(nm_appl_name, "%s expected-sub-replies = %d.", texts[k],
                 req.getExpectedSubReplies());
    }
  }
  return rc;
}

// The common case of one request and one more expected reply. The payload stays as it is, and a
// timeout of 0 keeps the current timer.
int Quorlfspd::sendSingle(NmMsg& req, HwsMsg& hws_req, long timeout, const char* sent_text) {
  std::vector<HwsMsg> requests{hws_req};
  return storeAndSend(req, 1, timeout, nullptr, requests, {sent_text});
}

// Starts the explore chain for a CEC whose lock the caller already holds for this sequence.
// Competing explores are answered as busy first, then the first wave of requests is built and sent
// together. Later steps depend on the replies and don't start here.
int Quorlfspd::processExplore(NmMsg& req, unsigned int dev_id, unsigned int vport, bool& removed) {
  const int seq = req.getSequence();
  purgeExcessiveExplores(seq, req.getDestination());
  FSPD_TRACE(nm_appl_name, "********** Begin Exploring vport %#010x device ID %d **********", vport,
             static_cast<int>(dev_id));
  const int dev = static_cast<int>(dev_id);
  // These three go out for every explore: the subscription to the CEC's events, the
  // acknowledgement of pending ones and the name query. The vector keeps this order, and
  // storeAndSend() queues it from front to back.
  std::vector<HwsMsg> wave(3);
  wave[0].msgRegisterForFspAsyncs(seq, vport, dev);
  wave[1].msgAckPendingFspEvents(seq, vport, dev);
  wave[2].msgGetCecName(seq, vport, dev);
  bool found = false;
  bool is24 = false;
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev);
    if (it != hws_devs.end()) {
      found = true;
      // A new chain starts with empty visited maps; HCAs left over from an earlier run could
      // otherwise pass for already explored. The frame type is copied out here too, so that the
      // mutex isn't held while sending.
      it->second.clearVisitedHCAs();
      is24 = it->second.isFrame24();
    }
  }
  if (!found) {
    // The CEC left the device map between the lock and here: nothing is
    // sent, and the request goes unanswered as for any unknown device.
    FSPD_TRACE(nm_appl_name,
               "Device ID %d is no longer served. Dropping explore seq %#010x unsent.", dev,
               static_cast<unsigned>(seq));
    NmMsg taken;
    removed =
        nm_in_queue.takeQueueBySeqAndCommand(taken, seq, req.getCommand(), nm_trace, nm_appl_name);
    return NM_FAIL_DEVICE_NOT_FOUND;
  }
  // Only an explore that goes out is logged as started.
  logEvent(__FILE__, __LINE__, "Start EXPLORE on device ID %d", dev);
  // One entry for each message of the wave. The first two are null because the third text covers
  // all three.
  std::vector<const char*> texts{nullptr, nullptr, "Sent registerForFsp, ackAllAsync, getCecName."};
  if (is24) {
    FSPD_TRACE(nm_appl_name, "Vport %#010x is in a 24\" frame!", vport);
    wave.emplace_back();
    wave.back().msgGetCecFrameCage(seq, vport, dev);
    texts.push_back("Sent getFrameCage.");
  } else {
    FSPD_TRACE(nm_appl_name, "Vport %#010x is in a 19\" frame!", vport);
  }
  wave.emplace_back();
  wave.back().msgGetCecState(seq, vport, dev);
  texts.push_back("Sent getCecState.");
  // The reply count must equal the size of the wave: 3 + 1 = 4 for a 19" frame, and 3 + 1 + 1 = 5
  // for a 24" frame, which adds the cage query. Too high a count would leave the request waiting
  // until its time-out, too low a count would complete it early.
  return storeAndSend(req, is24 ? 5 : 4, quorlfspd_times::scaledTimeout(timeout4minutes), nullptr,
                      wave, texts);
}

// What the steps of one device event share: the event and its CEC, and the
// requests and payload that its type calls for.
struct Quorlfspd::DevAsyncWork {
  // Sequence and payload are copied at construction, because storeAndSend() may overwrite `req`
  // with the queued version. The parsers keep reading the event as it arrived. `req` itself is a
  // reference and has to outlive this object.
  DevAsyncWork(NmMsg& r, int d, unsigned int v)
      : req(r), seq(r.getSequence()), dev(d), vport(v), payload(r.getPayload()) {}
  // The replacement payload of an HCA or port event: the type, and the DRC
  // index of the HCA concerned when the event names one, so that the
  // topology side can still tell which HCA's ports the event is about.
  std::string typeOnlyPayload() const {
    // The type must have been parsed before this is called. The leading blank and the keyword take
    // 11 characters and the value 4, so the payload is 15 bytes long; the DRC index adds 17 + 4
    // and makes it 36.
    std::string p = " EVENTTYPE " + raw32(type);
    std::string drc;
    if (findRaw(payload, "ASYNC_DRC_INDEX", 4, drc)) p += " ASYNC_DRC_INDEX " + drc;
    return p;
  }
  NmMsg& req;
  const int seq;
  const int dev;
  const unsigned int vport;
  const std::string payload;
  eNotificationType type = NONE;
  std::vector<HwsMsg> requests;
  // Holds one entry for each entry of `requests`, in the same order. A step that adds a request
  // has to add its text as well, or null for none.
  std::vector<const char*> texts;
  std::string new_payload;
  // A flag of its own, because an empty new_payload is a valid replacement: an LPAR name change
  // clears the payload that way.
  bool replace = false;
};

// Handles one event for which the caller has locked the CEC. The type selects a step that fills in
// requests and perhaps a new payload, and sendDevAsyncRequests() then stores and sends them. An
// event that leads to no request is taken off the queue and its CEC unlocked at once.
int Quorlfspd::processDevAsync(NmMsg& req, unsigned int dev_id, unsigned int vport, bool& removed) {
  DevAsyncWork w(req, static_cast<int>(dev_id), vport);
  FSPD_TRACE(nm_appl_name, "********** Begin DevAsync vport %#010x, device ID %d **********", vport,
             w.dev);
  FSPD_DUMP(nm_appl_name, "Incoming Async Payload:", w.payload);
  w.type = parseEventType(w.payload);
  // Needs the type parsed just above, since only events of the same type are surplus.
  purgeExcessiveDevAsync(w.seq, req.getSourceId(), w.type);

  switch (w.type) {
    case CEC_NAME_CHANGE:
      cecNameChangeRequests(w);
      break;
    case CEC_STATE_CHANGE:
      cecStateChangeRequests(w);
      break;
    case LPAR_NAME_CHANGE:
      lparNameChangeRequests(w);
      break;
    case HCA_STATE_CHANGE:
      hcaStateChangeRequests(w);
      break;
    case PORT_STATE_CHANGE:
      portStateChangeRequests(w);
      break;
    default:
      dropUnexpectedEvent(w, removed);
      FSPD_TRACE(nm_appl_name, "%s", STAR_LINE);
      return 0;
  }
  const int rc = sendDevAsyncRequests(w, removed);
  FSPD_TRACE(nm_appl_name, "%s", STAR_LINE);
  return rc;
}

void Quorlfspd::addHcaInfoRequests(DevAsyncWork& w, int n) {
  for (int k = 0; k < n; ++k) {
    // The cap applies to all requests of the event and not to this call alone. The count comes
    // from a two-byte field, so without a cap one event could ask for up to 65535 queries.
    if (static_cast<int>(w.requests.size()) >= MAX_HCA_INFO_REQUESTS) {
      FSPD_TRACE_AS("processDevAsync", nm_appl_name,
                    "HCA information requests capped at %d for seq %#010x.", MAX_HCA_INFO_REQUESTS,
                    static_cast<unsigned>(w.seq));
      return;
    }
    w.requests.emplace_back();
    w.requests.back().msgGetCecHcaInfo(w.seq, w.vport, w.dev);
    w.texts.push_back("Sent getValmorHcaInfo.");
  }
}

void Quorlfspd::cecNameChangeRequests(DevAsyncWork& w) {
  logEvent(__FILE__, __LINE__, "Start DevAsync CEC_NAME_CHANGE on device ID %d", w.dev);
  w.requests.resize(2);
  w.requests[0].msgGetCecName(w.seq, w.vport, w.dev);
  w.requests[1].msgGetCecState(w.seq, w.vport, w.dev);
  // The single text stands at the second request and speaks for both.
  w.texts = {nullptr, "Sent getCecName and getCecState."};
}

void Quorlfspd::cecStateChangeRequests(DevAsyncWork& w) {
  logEvent(__FILE__, __LINE__, "Start DevAsync CEC_STATE_CHANGE on device ID %d", w.dev);
  w.requests.resize(1);
  w.requests[0].msgGetCecState(w.seq, w.vport, w.dev);
  w.texts = {"Sent getCecState."};
}

// Each <LPAR> section yields one name query for the LPAR it names. The event's own payload is
// replaced by an empty one as soon as a section is found, even if its ID turns out to be unusable.
void Quorlfspd::lparNameChangeRequests(DevAsyncWork& w) {
  logEvent(__FILE__, __LINE__, "Start DevAsync LPAR_NAME_CHANGE on device ID %d", w.dev);
  StringTokenizer tok(w.payload, ' ');
  for (std::string word = tok.getToken(); !word.empty(); word = tok.getToken()) {
    if (word != "<LPAR>") continue;
    uint32_t id = 0;
    // Skips the words of the section until LPARID. The ID is two raw bytes and is taken by length;
    // a cut-off value counts as 0.
    for (std::string v = tok.getToken(); !v.empty(); v = tok.getToken()) {
      if (v == "LPARID") {
        if (!rawValue(tok.getTokenByLen(2), 2, id)) id = 0;
        break;
      }
    }
    FSPD_TRACE_AS("processDevAsync", nm_appl_name, "LPAR ID = %#06x.", id);
    w.replace = true;
    w.new_payload.clear();
    // An ID of 0 means that none could be read, and no query is made for it. If no section gives
    // an ID, the request list stays empty and sendDevAsyncRequests() drops the event.
    if (id != 0) {
      w.requests.emplace_back();
      w.requests.back().msgGetLparName(w.seq, w.vport, w.dev, static_cast<uint16_t>(id));
      w.texts.push_back("Sent getLparName.");
    }
  }
}

// Turns the announced changes into HCA information queries. The assignment count gives one query
// for each change, and a nonzero adapter flag adds one more: a count of 2 with the flag set makes
// 3 queries, subject to the cap.
void Quorlfspd::hcaStateChangeRequests(DevAsyncWork& w) {
  logEvent(__FILE__, __LINE__, "Start DevAsync HCA_STATE_CHANGE on device ID %d", w.dev);
  StringTokenizer tok(w.payload, ' ');
  for (std::string word = tok.getToken(); !word.empty(); word = tok.getToken()) {
    uint32_t v = 0;
    if (word == "NUM_HCA_CHANGES") {
      // A cut-off value ends the reading of the payload. Queries collected before it are still
      // sent.
      if (!rawValue(tok.getTokenByLen(2), 2, v)) break;
      FSPD_TRACE_AS("processDevAsync", nm_appl_name, "The number of HCA assignment changes = %d.",
                    static_cast<int>(v));
      w.replace = true;
      w.new_payload = w.typeOnlyPayload();
      addHcaInfoRequests(w, static_cast<int>(v));
    } else if (word == "HCA_ADAPTER_CHANGES") {
      if (!rawValue(tok.getTokenByLen(1), 1, v)) break;
      FSPD_TRACE_AS("processDevAsync", nm_appl_name, "HCA adapter change detected: %d.",
                    static_cast<int>(v));
      if (v != 0) {
        FSPD_TRACE_AS("processDevAsync", nm_appl_name, "HCA adapter change detected: %d.",
                      static_cast<int>(v));
        addHcaInfoRequests(w, 1);
      }
    } else if (word == "EVENTTYPE" || word == "ASYNC_DRC_INDEX") {
      // The four raw bytes behind these keywords are stepped over, because a blank among them
      // would split them into pieces that the loop would take for words.
      tok.getTokenByLen(4);
    }
  }
}

void Quorlfspd::portStateChangeRequests(DevAsyncWork& w) {
  logEvent(__FILE__, __LINE__, "Start DevAsync PORT_STATE_CHANGE on device ID %d", w.dev);
  uint32_t n = 0;
  StringTokenizer tok(w.payload, ' ');
  for (std::string word = tok.getToken(); !word.empty(); word = tok.getToken()) {
    if (word == "NUM_TOPOLOGY_CHANGES") {
      if (!rawValue(tok.getTokenByLen(2), 2, n)) n = 0;
      FSPD_TRACE_AS("processDevAsync", nm_appl_name, "The number of HCA topology changes is %d.",
                    static_cast<int>(n));
      // The first count decides; the rest of the payload isn't read.
      break;
    }
    if (word == "EVENTTYPE" || word == "ASYNC_DRC_INDEX") tok.getTokenByLen(4);
  }
  FSPD_TRACE_AS("processDevAsync", nm_appl_name, "Number of HCA topology changes = %d.",
                static_cast<int>(n));
  // With a count of 2, two queries are sent and the payload shrinks to the type and, if present,
  // the DRC index. With 0 the request list stays empty, so sendDevAsyncRequests() drops the event.
  if (n != 0) {
    w.replace = true;
    w.new_payload = w.typeOnlyPayload();
    addHcaInfoRequests(w, static_cast<int>(n));
  }
}

int Quorlfspd::sendDevAsyncRequests(DevAsyncWork& w, bool& removed) {
  if (w.requests.empty()) {
    // Nothing would ever complete the event: it is not forwarded either
    // way, so it goes now instead of holding its CEC until the time-out.
    FSPD_TRACE_AS(
        "processDevAsync", nm_appl_name,
        "No refresh request for event seq %#010x. Dropping it and unlocking device ID %d.",
        static_cast<unsigned>(w.seq), w.dev);
    // Taken by sequence and command so that only this event goes. `removed` reports whether it was
    // still there to take.
    NmMsg taken;
    removed = nm_in_queue.takeQueueBySeqAndCommand(taken, w.seq, w.req.getCommand(), nm_trace,
                                                   nm_appl_name);
    releaseCecLock(w.dev, w.seq, false);
    return 0;
  }
  // Each request brings one reply, so the size of the list is the number to wait for. The time-out
  // starts here, when the event leaves its first-send state.
  return storeAndSend(w.req, static_cast<int>(w.requests.size()),
                      quorlfspd_times::scaledTimeout(timeout4minutes),
                      w.replace ? &w.new_payload : nullptr, w.requests, w.texts);
}

// Ends an event whose type has no handler. It is neither answered nor forwarded, but its CEC lock
// must be returned, or the device would stay blocked for the next explore or event. The visited
// maps are left as they are.
void Quorlfspd::dropUnexpectedEvent(DevAsyncWork& w, bool& removed) {
  FSPD_TRACE_AS("processDevAsync", nm_appl_name, "Unexpected eNotificationType = %#04x.",
                static_cast<unsigned>(w.type));
  NmMsg taken;
  // Not taken: the queue's lock, or the event had gone already.
  removed = nm_in_queue.takeQueueBySeqAndCommand(taken, w.seq, w.req.getCommand(), nm_trace,
                                                 nm_appl_name);
  if (!removed)
    FSPD_TRACE_AS("processDevAsync", nm_appl_name, "nm_in_queue.rmQueue() failed. rc = %d.", 1);
  releaseCecLock(w.dev, w.seq, false);
}

// ---- Single-operation senders ---------------------------------------------

int Quorlfspd::processGetCecHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport) {
  HwsMsg m;
  m.msgGetCecHcaInfo(req.getSequence(), vport, static_cast<int>(dev_id));
  // The timeout of 0 adds this query to a request whose timer is already running, without
  // extending it.
  return sendSingle(req, m, 0, "Sent getCecHcaInfo.");
}

int Quorlfspd::processGetVpd(NmMsg& req, unsigned int dev_id, unsigned int vport,
                             unsigned int handle) {
  HwsMsg m;
  m.msgGetCecVpd(req.getSequence(), vport, static_cast<int>(dev_id), handle);
  // A VPD request of its own is marked sent with its time-out by the
  // request thread; the mark is stored back here with the count.
  long t = req.isFirstSend() ? 0 : quorlfspd_times::scaledTimeout(timeout4minutes);
  return sendSingle(req, m, t, "Sent getVpd.");
}

namespace {
// The statistics and diagnostics senders refuse a port text that names no
// port instead of sending port 0xFFD0 or 37.
constexpr int BAD_PORT = IO_USAGE_ERROR;
}  // namespace

// Common path of the four port operations. The port text is turned into a number before `build` is
// called, so the callback gets a valid port and nothing is stored or sent for a bad one. The
// callback runs before this method returns, which is why the callers may capture their arguments
// by reference.
int Quorlfspd::sendPortRequest(NmMsg& req, const std::string& port, const char* sent_text,
                               const std::function<void(HwsMsg&, uint16_t)>& build) {
  uint16_t p = 0;
  if (!portFromText(port, p)) return BAD_PORT;
  HwsMsg m;
  build(m, p);
  // The same one minute as in sendTimeoutOf(), so a port request gets equal time whether it is
  // held or sent.
  return sendSingle(req, m, quorlfspd_times::scaledTimeout(timeout1minute), sent_text);
}

int Quorlfspd::processResetStatistics(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                      unsigned int drc_index, std::string port) {
  return sendPortRequest(req, port, "Sent resetStatistics.", [&](HwsMsg& m, uint16_t p) {
    m.msgResetStatistics(req.getSequence(), vport, static_cast<int>(dev_id), drc_index, p);
  });
}

int Quorlfspd::processReadStatistics(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                     unsigned int drc_index, std::string port) {
  return sendPortRequest(req, port, "Sent readStatistics.", [&](HwsMsg& m, uint16_t p) {
    m.msgReadStatistics(req.getSequence(), vport, static_cast<int>(dev_id), drc_index, p);
  });
}

// The mode is passed on unchanged as one byte; its value isn't checked here.
int Quorlfspd::processSetDiagnosticsMode(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                         unsigned int drc_index, std::string port,
                                         unsigned char mode) {
  return sendPortRequest(req, port, "Sent setDiagMode.", [&](HwsMsg& m, uint16_t p) {
    m.msgSetDiagnosticsMode(req.getSequence(), vport, static_cast<int>(dev_id), drc_index, p, mode);
  });
}

int Quorlfspd::processGetDiagnosticsMode(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                         unsigned int drc_index, std::string port) {
  return sendPortRequest(req, port, "Sent getDiagMode.", [&](HwsMsg& m, uint16_t p) {
    m.msgGetDiagnosticsMode(req.getSequence(), vport, static_cast<int>(dev_id), drc_index, p);
  });
}

// Short form for callers without a handle: it passes 0 in its place.
int Quorlfspd::processGetValmorHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                       unsigned short offset) {
  return processGetValmorHcaInfo(req, dev_id, vport, 0, offset);
}

int Quorlfspd::processGetValmorHcaInfo(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                       unsigned int handle, unsigned short offset) {
  HwsMsg m;
  // The message takes the offset before the handle, the reverse of this method's own parameters.
  // Both are integers, so the compiler wouldn't notice if they were swapped.
  m.msgGetValmorHcaInfo(req.getSequence(), vport, static_cast<int>(dev_id), offset, handle);
  return sendSingle(req, m, 0, "Sent getValmorHcaInfo.");
}

int Quorlfspd::processGetHcaTopology(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                     unsigned int drc_index, unsigned short offset) {
  HwsMsg m;
  m.msgGetHcaTopology(req.getSequence(), vport, static_cast<int>(dev_id), drc_index, offset);
  // Like the other follow-up queries it counts one more expected reply and leaves the timer alone,
  // so each further offset is fetched within the time-out of the original request.
  return sendSingle(req, m, 0, "Sent getValmorHcaTopo.");
}

int Quorlfspd::processGetLparName(NmMsg& req, unsigned int dev_id, unsigned int vport,
                                  unsigned short lpar_id, unsigned long long guid) {
  HwsMsg m;
  m.msgGetLparName(req.getSequence(), vport, static_cast<int>(dev_id), lpar_id, guid);
  // Here too the timer is left running. The LPAR queries of an LPAR_NAME_CHANGE event are built in
  // lparNameChangeRequests() instead, which calls msgGetLparName() without a GUID.
  return sendSingle(req, m, 0, "Sent getLparName.");
}

// Sends nothing and reports success. The subscription itself goes out as the first message of
// processExplore().
int Quorlfspd::processRegisterForEvents(int /*sequence*/) {
  return 0;
}
