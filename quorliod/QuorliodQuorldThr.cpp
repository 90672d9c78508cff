// Quorliod central-daemon thread: takes every message the main thread read
// from quorld off nm_in_queue and relays refresh notices (the first of a
// burst at once, the rest coalesced in one shared 15-second window),
// completes statistics registrations from GET_DEVICE_ID answers and passes
// counter answers to the clients of the location that was asked for.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "QuorldRc.h"
#include "Quorliod.h"
#include "QuorliodTimes.h"
#include "QuorliodTrace.h"
#include "Settings.h"

namespace {

// Builds the text that reaches a statistics client in place of counters:
// errorText("READ_STATISTICS", -30) gives "Error in READ_STATISTICS -30". A text longer than 63
// characters is cut, not overrun.
std::string errorText(const char* what, int rc) {
  char buf[64];
  snprintf(buf, sizeof buf, "Error in %s %d", what, rc);
  return buf;
}

// The location a request was made for: the first NUL-ended text of its
// payload (GET_DEVICE_ID and READ_STATISTICS both start with it).
std::string requestLocation(const NmMsg& req) {
  // A payload without a NUL is taken whole, because find then gives npos and substr runs to the
  // end. The NUL itself never becomes part of the location, so the result compares equal to a
  // client's getLocation().
  std::string p = req.getPayload();
  return p.substr(0, p.find('\0'));
}

}  // namespace

// The difference is made positive, so a start time ahead of the clock counts as elapsed time too:
// with now at 20000, a start of 5000 and one of 35000 both give 15000.
int64_t Quorliod::dTime(int64_t start_ms) {
  int64_t d = quorl::clock().monotonicMillis() - start_ms;
  return d < 0 ? -d : d;
}

// The destination state is judged before the payload, and any of the four timed-out states gives
// -30 at once. Otherwise isZero may store a code in rc, which begins at 0, so a reply for which it
// stores nothing counts as success.
int Quorliod::replyRc(const NmMsg& reply) {
  switch (reply.getDestinationState()) {
    case COM_TIMED_OUT:
    case COM_TIMED_REPLIED:
    case DEV_TIMED_OUT:
    case DEV_TIMED_REPLIED:
      // The payload of a timed-out answer is the request's, not a result.
      return BAD_RESP_OR_TIMEOUT_RC;
    default:
      break;
  }
  int rc = 0;
  reply.isZero(rc);
  return rc;
}

void* Quorliod::process_quorld_thr(void* /*obj*/) {
  // Once detached, the thread's resources are freed when it returns, and nobody may join it.
  pthread_detach(pthread_self());
  IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: run forever new thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  // The window fields are set and used without a lock because this thread alone touches them. The
  // scaled length is read once here, so a later change of the time scale would not reach a running
  // thread.
  wait_to_refresh_mode = false;
  wait_to_refresh_interval = quorl::settings::scaledMillis(quorliod_times::REFRESH_WINDOW);
  topo_refresh_pending = mng_refresh_pending = event_refresh_pending = false;
  for (;;) {
    int num_reqs = 0;
    // While a window is open the thread must not block on the queue, or a pending notice would
    // stay unsent until the next message arrived. It sleeps one step instead and then takes
    // whatever has come in, so counter and device-id replies can also wait up to one step.
    if (wait_to_refresh_mode) {
      if (dTime(wait_to_refresh_start) < wait_to_refresh_interval) {
        quorl::clock().sleepSeconds(quorliod_times::REFRESH_WINDOW_STEP);
        num_reqs = nm_in_queue.sizeQueue(nm_trace, quorld_appl_name);
        IOD_TRACE(appl_name, "QuorliodQuorldThr: After sleep for wait_to_refresh_mode num_reqs=%d",
                  num_reqs);
      } else {
        // The window has run out: flushWindow either closes it or starts another one, which is why
        // the mode is tested again afterwards.
        flushWindow();
        if (wait_to_refresh_mode) {
          quorl::clock().sleepSeconds(quorliod_times::REFRESH_WINDOW_STEP);
          num_reqs = nm_in_queue.sizeQueue(nm_trace, quorld_appl_name);
          IOD_TRACE(appl_name, "QuorliodQuorldThr: Staying in wait_to_refresh_mode, num_reqs=%d.",
                    num_reqs);
        }
      }
    }
    // This is a test of its own, not an else, because flushWindow may just have closed the window;
    // the same round then goes on to block until a message comes.
    if (!wait_to_refresh_mode) {
      IOD_TRACE(appl_name, "QuorliodQuorldThr: Waitig on queue");
      num_reqs = nm_in_queue.waitQueue(nm_trace, quorld_appl_name);
    }
    // Covers both sources of the count, waitQueue and sizeQueue. A count of 0, usual after a quiet
    // sleep, skips the loop below and starts the next round.
    if (num_reqs < 0) {
      IOD_TRACE(appl_name, "waitQueue fatal error. exit.");
      return nullptr;
    }
    // The index stays 0 while num_reqs counts down, because each branch takes its message off
    // nm_in_queue and the next one moves to the front. A new branch must do the same, or the same
    // message is handled again. Messages that arrive during the batch are left for the next round.
    for (int imsg = 0; num_reqs > 0; --num_reqs) {
      IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: imsg=%u of nm_in_queue=%u.",
                static_cast<unsigned>(imsg), static_cast<unsigned>(num_reqs));
      NmMsg msg;
      int rc = nm_in_queue.getQueue(msg, imsg, nm_trace, quorld_appl_name);
      if (rc < 0) {
        IOD_TRACE(appl_name, "imsg=%d. Fatal error getQueue rc=%d", imsg, rc);
        return nullptr;
      }
      // A positive code ends only this batch, and the thread goes back to waiting; a negative one
      // ends the thread.
      if (rc > 0) break;
      IOD_TRACE(quorld_appl_name,
                "Quorliod::process_quorld_thr: cmd=%u scmd=%u seq=%u src=%u dest=%u dstate=%u.",
                static_cast<unsigned>(msg.getCommand()), static_cast<unsigned>(msg.getSubCommand()),
                static_cast<unsigned>(msg.getSequence()), static_cast<unsigned>(msg.getSourceId()),
                static_cast<unsigned>(msg.getDestination()),
                static_cast<unsigned>(msg.getDestinationState()));
      eNmMsgCommand cmd = msg.getCommand();
      eNmMsgSubCommand scmd = msg.getSubCommand();
      bool go_on;
      bool reply = cmd == DEV_REPLY || cmd == NM_REPLY;
      // The accepted commands differ by kind: counter and reset answers come as DEV_REPLY or
      // NM_REPLY, device-id answers as APPL_REPLY or NM_REPLY. A GET_DEVICE_ID that comes as
      // DEV_REPLY therefore falls through to the drop branch.
      if (cmd == NM_ASYNC) {
        go_on = handleNmAsync(msg);
      } else if (reply && scmd == RESET_STATISTICS) {
        go_on = handleResetReply(msg);
      } else if (reply && scmd == READ_STATISTICS) {
        go_on = handleStatsReply(msg);
      } else if ((cmd == APPL_REPLY || cmd == NM_REPLY) && scmd == GET_DEVICE_ID) {
        go_on = handleDeviceIdReply(msg);
      } else {
        IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: not valid. Drop request.");
        int r = nm_in_queue.rmQueue(msg, nm_trace, quorld_appl_name);
        if (r != 0)
          IOD_TRACE(quorld_appl_name,
                    "Quorliod::process_quorld_thr: Fatal error nm_in_queue.rmQueue rc=%d", r);
        go_on = r == 0;
      }
      if (!go_on) return nullptr;
    }
  }
}

// Ends one refresh window. Say a topology notice goes out at 0 s and others with sequences 41 and
// 42 arrive at 3 s and 8 s: at about 15 s one notice with sequence 42 is sent and a new window
// starts. If nothing more comes, the flush at about 30 s finds no flag set and closes the window,
// so the next notice goes out at once.
void Quorliod::flushWindow() {
  int rc1 = 0, rc2 = 0, rc3 = 0;
  bool any = topo_refresh_pending || mng_refresh_pending || event_refresh_pending;
  if (topo_refresh_pending) {
    IOD_TRACE(appl_name, "QuorliodQuorldThr:send topology refresh for wait_to_refresh_mode seq=%d",
              last_topo_sequence);
    rc1 = multicast(REFRESH_TOPO, last_topo_sequence, "", "");
  }
  if (mng_refresh_pending) {
    IOD_TRACE(appl_name,
              "QuorliodQuorldThr:send management refresh for wait_to_refresh_mode seq=%d",
              last_mng_sequence);
    rc2 = multicast(REFRESH_MNG, last_mng_sequence, "", "");
  }
  if (event_refresh_pending) {
    IOD_TRACE(appl_name, "QuorliodQuorldThr:send event refresh for wait_to_refresh_mode seq=%d",
              last_event_sequence);
    rc3 = multicast(REFRESH_EVENT, last_event_sequence, "", "");
  }
  // Failures are only traced. The flags are cleared below in either case, so a notice is not tried
  // again in the next window.
  if (rc1 != 0 || rc2 != 0 || rc3 != 0) {
    IOD_TRACE(appl_name,
              "QuorliodQuorldThr:Bad multicast rc1=%d rc2=%d rc3=%d for wait_to_refresh_mode", rc1,
              rc2, rc3);
  }
  if (!any) {
    IOD_TRACE(appl_name, "QuorliodQuorldThr: Leaving wait_to_refresh_mode.");
    wait_to_refresh_mode = false;
  } else {
    // The new window is timed from the end of the writes, so time spent on slow clients does not
    // shorten it.
    wait_to_refresh_start = quorl::clock().monotonicMillis();
  }
  topo_refresh_pending = mng_refresh_pending = event_refresh_pending = false;
}

// Outside a window the notice is sent straight away and opens one; inside a window it is only
// noted for flushWindow. The window is shared by the three kinds, so a management notice that
// follows a topology notice by a second is delayed as well.
bool Quorliod::handleNmAsync(NmMsg& msg) {
  IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: got NM_ASYNC.");
  eNmMsgSubCommand scmd = msg.getSubCommand();
  int seq = msg.getSequence();
  if (!wait_to_refresh_mode) {
    int rc = multicast(scmd, seq, "", "");
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: multicast type=%d, seq=%d. rc=%d",
              static_cast<int>(scmd), seq, rc);
    wait_to_refresh_mode = true;
    wait_to_refresh_start = quorl::clock().monotonicMillis();
    IOD_TRACE(appl_name, "Quorliod::precess_quorld_thr: Entering wait_to_refresh_mode");
  } else {
    IOD_TRACE(appl_name,
              "Quorliod::precess_quorld_thr: Delaying for wait_to_refresh_mode, type=%d, seq=%d",
              static_cast<int>(scmd), seq);
    // A later notice of the same kind overwrites the sequence of the earlier one, so clients get
    // just the newest. Other subcommands match no branch and leave nothing pending.
    if (scmd == REFRESH_TOPO) {
      topo_refresh_pending = true;
      last_topo_sequence = seq;
    } else if (scmd == REFRESH_MNG) {
      mng_refresh_pending = true;
      last_mng_sequence = seq;
    } else if (scmd == REFRESH_EVENT) {
      event_refresh_pending = true;
      last_event_sequence = seq;
    }
  }
  int r = nm_in_queue.rmQueue(msg, nm_trace, quorld_appl_name);
  if (r != 0) {
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: Fatal error nm_in_queue.rmQueue NM_ASYNC rc=%d", r);
    return false;
  }
  IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: request NM_ASYNC removed from queue.");
  return true;
}

// Holds io_clients_mutex across the search and both removals, so nm_sent_queue and sent_requests
// stay in step for other threads that take it. The order, registry lock first and the queue's own
// mutex inside it, must be kept. Callers have to test `fatal` before the return value, since false
// alone just means that no request matched.
bool Quorliod::takeSentRequest(const NmMsg& reply, const char* kind, SentRequest& req,
                               bool& fatal) {
  fatal = false;
  if (pthread_mutex_lock(&io_clients_mutex) != 0) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: Unable to lock io_clients_mutex");
    fatal = true;
    return false;
  }
  bool found = false;
  NmMsg sent;
  if (nm_sent_queue.findQueueBySeq(sent, reply.getSequence(), nm_trace, quorld_appl_name)) {
    found = true;
    req.sub_command = sent.getSubCommand();
    req.location = requestLocation(sent);
    int r = nm_sent_queue.rmQueue(sent, nm_trace, quorld_appl_name);
    if (r != 0) {
      IOD_TRACE(quorld_appl_name,
                "Quorliod::process_quorld_thr: Fatal error nm_send_queue.rmQueue %s rc=%d", kind,
                r);
      fatal = true;
    } else {
      IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: request %s removed from queue.",
                kind);
    }
  } else {
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: Warning nm_send_queue.findQueueBySeq didn't find %s",
              kind);
  }
  // Done even when the queue held no such request, so no stale entry is left to be aged; erasing
  // an absent sequence does nothing.
  sent_requests.erase(reply.getSequence());
  if (pthread_mutex_unlock(&io_clients_mutex) != 0) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: Unable to unlock io_clients_mutex");
    fatal = true;
  }
  return found && !fatal;
}

// A successful reset is not announced to clients. A failed one is sent as a READ_STATISTICS
// notice, because multicast has no case for RESET_STATISTICS and would reject it.
bool Quorliod::handleResetReply(NmMsg& msg) {
  IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: got RESET_STATISTICS.");
  SentRequest req;
  bool fatal = false;
  bool found = takeSentRequest(msg, "RESET_STATISTICS", req, fatal);
  if (fatal) return false;
  int rc = replyRc(msg);
  if (rc != 0) {
    IOD_TRACE(quorld_appl_name, "Handling RESET_STATISTICS error.");
    if (found) {
      multicast(READ_STATISTICS, msg.getSequence(), req.location,
                errorText("RESET_STATISTICS", rc));
    } else {
      IOD_TRACE(quorld_appl_name,
                "Quorliod::process_quorld_thr: RESET_STATISTICS for no request of ours. Dropped.");
    }
  }
  int r = nm_in_queue.rmQueue(msg, nm_trace, quorld_appl_name);
  if (r != 0) {
    IOD_TRACE(
        quorld_appl_name,
        "Quorliod::process_quorld_thr: Fatal error nm_in_queue.rmQueue RESET_STATISTICS rc=%d", r);
    return false;
  }
  return true;
}

// The request is taken off the sent queue before the result is looked at, so a failed or timed-out
// answer also clears it.
bool Quorliod::handleStatsReply(NmMsg& msg) {
  SentRequest req;
  bool fatal = false;
  bool found = takeSentRequest(msg, "READ_STATISTICS", req, fatal);
  if (fatal) return false;
  int rc = replyRc(msg);
  std::string text;
  int device_id = -1;
  if (rc == 0) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: got READ_STATISTICS.");
    msg.getStats(device_id, text);
  } else {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: READ_STATISTICS error.");
    text = errorText("READ_STATISTICS", rc);
    device_id = msg.getDestination();
  }
  if (!found) {
    // Without its request the answer names no port: passing it on by device
    // id could hand a client another port's counters.
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: READ_STATISTICS for no outstanding request. Dropped.");
  } else if (rc == 0 && device_id < 1) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: multicast failed bad dev id");
  } else {
    // Counters and error texts take the same way out, and the location of the request, not the
    // device id, picks the clients. The device id is checked only for successful answers, so an
    // error text still gets through without a valid one.
    int mrc = multicast(READ_STATISTICS, msg.getSequence(), req.location, text);
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: multicast type=%d, seq=%d. rc=%d",
              static_cast<int>(READ_STATISTICS), msg.getSequence(), mrc);
  }
  int r = nm_in_queue.rmQueue(msg, nm_trace, quorld_appl_name);
  if (r != 0) {
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: Fatal error nm_in_queue.rmQueue READ_STATISTICS rc=%d",
              r);
    return false;
  }
  return true;
}

// Turns a location into a device in three steps: take the request, update the clients and
// statistical_devs under io_clients_mutex, then report any error with the lock released. The mutex
// is let go between the first two steps, so the clients of the location may have left by then.
bool Quorliod::handleDeviceIdReply(NmMsg& msg) {
  int rc = replyRc(msg);
  if (rc == 0) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: got GET_DEVICE_ID.");
  } else {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: GET_DEVICE_ID error.");
  }
  SentRequest req;
  bool fatal = false;
  bool found = takeSentRequest(msg, "GET_DEVICE_ID", req, fatal);
  if (fatal) return false;

  std::string loc, port, guid, prefix;
  int dev_id = -1;
  if (rc == 0) {
    dev_id = msg.getDeviceId(loc, port, guid, prefix);
    if (dev_id < 1) {
      IOD_TRACE(quorld_appl_name,
                "Quorliod::process_quorld_thr: GET_DEVICE_ID answer without a device id.");
      // From here on the answer is treated like a failed one: no client is updated, a placeholder
      // is erased and the clients are told.
      rc = UNEXPECTED_MSG_PACKET;
    }
  }
  // The request names the location asked for; an answer whose request is
  // gone falls back on the location it carries.
  std::string target = found ? req.location : loc;
  int lrc = pthread_mutex_lock(&io_clients_mutex);
  if (lrc != 0) {
    IOD_TRACE(quorld_appl_name, "Quorliod::process_quorld_thr: Unable to lock io_clients_mutex=%d",
              lrc);
    return false;
  }
  bool any_client = false;
  auto st = io_clients.find(IoClient::TYPE_STATISTICS);
  if (st != io_clients.end()) {
    // Works on the registry's own entries by reference. Every statistics client of the location is
    // updated, since several may watch the same port.
    for (auto& c : st->second) {
      if (c.getLocation() != target) continue;
      any_client = true;
      if (rc == 0) {
        c.setDeviceId(dev_id);
        c.setPortIndex(port);
        c.setNodeGuid(guid);
        c.setSubnetPrefix(prefix);
      }
    }
  }
  // Without a client left for the location no record is made, so the timed thread gets no new
  // device to poll for nobody.
  if (rc == 0 && any_client) {
    IoClient record;
    record.setLocation(target);
    record.setDeviceId(dev_id);
    record.setPortIndex(port);
    record.setNodeGuid(guid);
    record.setSubnetPrefix(prefix);
    // emplace leaves an existing key as it is, so the placeholder with device id -1 has to go
    // first or the new ids would be lost.
    statistical_devs.erase(target);
    statistical_devs.emplace(target, record);
    IOD_TRACE(quorld_appl_name,
              "new statistical_devs pair loc=%s dev_id=%d port=%s guid=%s prefix=%s",
              target.c_str(), dev_id, port.c_str(), guid.c_str(), prefix.c_str());
  } else if (rc != 0) {
    // Without its placeholder the location is asked for again at the next
    // registration.
    auto rec = statistical_devs.find(target);
    // Only a placeholder is removed. A record that already has a device id from an earlier answer
    // survives a later failure.
    if (rec != statistical_devs.end() && rec->second.getDeviceId() == -1) {
      statistical_devs.erase(rec);
    }
  }
  int urc = pthread_mutex_unlock(&io_clients_mutex);
  if (urc != 0) {
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: Unable to unlock io_clients_mutex=%d", urc);
    return false;
  }
  // Must stay behind the unlock, because multicast takes io_clients_mutex itself.
  if (rc != 0 && any_client) {
    IOD_TRACE(quorld_appl_name, "Handling GET_DEVICE_ID error.");
    multicast(READ_STATISTICS, msg.getSequence(), target, errorText("GET_DEVICE_ID", rc));
  }
  int r = nm_in_queue.rmQueue(msg, nm_trace, quorld_appl_name);
  if (r != 0) {
    IOD_TRACE(quorld_appl_name,
              "Quorliod::process_quorld_thr: Fatal error nm_in_queue.rmQueue GET_DEVICE_ID rc=%d",
              r);
    return false;
  }
  return true;
}

// Maps the type to a command word and a client kind, copies the matching clients under the
// registry lock, then writes to them one by one. For the three refresh kinds `location` and
// `stats` are ignored.
int Quorliod::multicast(eNmMsgSubCommand refresh_type, int nm_seq, const std::string& location,
                        const std::string& stats) {
  const std::string* word;
  IoClient::e_client_type kind;
  switch (refresh_type) {
    case REFRESH_TOPO:
      word = &IoCmd::CMD_NM_REFRESH_TOPOLOGY;
      kind = IoClient::TYPE_TOPOLOGY;
      break;
    case REFRESH_MNG:
      word = &IoCmd::CMD_NM_REFRESH_MANAGEMENT;
      kind = IoClient::TYPE_MANAGEMENT;
      break;
    case REFRESH_EVENT:
      word = &IoCmd::CMD_NM_REFRESH_EVENT_LOG;
      kind = IoClient::TYPE_EVENT_LOG;
      break;
    case READ_STATISTICS:
      word = &IoCmd::CMD_NM_READ_STATISTICS;
      kind = IoClient::TYPE_STATISTICS;
      break;
    default:
      IOD_TRACE(appl_name,
                "Quorliod::multicast: unrecognized refresh type found in request. Drop it.");
      return -1;
  }
  // The registry is held only to pick the clients: a write may wait out
  // its whole limit on a client that stopped reading, and the main loop
  // must go on registering and dropping clients meanwhile.
  std::vector<IoClient> targets;
  if (pthread_mutex_lock(&io_clients_mutex) != 0) return -1;
  // Looks the kind up with find, because operator[] would add an empty list to the registry for a
  // kind with no clients.
  auto it = io_clients.find(kind);
  if (it != io_clients.end()) {
    for (const auto& client : it->second) {
      if (kind == IoClient::TYPE_STATISTICS && client.getLocation() != location) continue;
      targets.push_back(client);
    }
  }
  if (pthread_mutex_unlock(&io_clients_mutex) != 0) return -1;
  for (auto& client : targets) {
    // The lock is held from the gone() test to the end of the send, so the client cannot be marked
    // gone under this lock in between and lines from two threads do not mix on one socket. It is
    // released at the end of each turn, before the next client is served.
    std::lock_guard<std::mutex> w(client.writeLock());
    // Dropped since it was picked: its socket number may be another's now.
    if (client.gone()) continue;
    IOD_TRACE(appl_name, "Quorliod::multicast send refresh to client socket=%d, sequence=%d",
              client.getSocket(), nm_seq);
    IoCmd cmd(*word, nm_seq);
    if (kind == IoClient::TYPE_STATISTICS) cmd.setData(stats);
    // The result is traced but not returned: 0 from multicast means that the clients were picked,
    // not that each of them got the line.
    int rc = cmd.send(client.getSocket(), nm_trace);
    IOD_TRACE(appl_name, "multicast client socket%d, seq=%d. rc=%d", client.getSocket(), nm_seq,
              rc);
  }
  return 0;
}
