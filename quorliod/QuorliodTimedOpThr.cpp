// Quorliod timed thread: while at least one statistics client is
// registered (the main thread holds the gate otherwise), asks every 15 s for
// the counters of each location whose device id is known, at most one
// request per location at a time, and gives up requests that stay
// unanswered too long.
#include <pthread.h>

#include <vector>

#include "Clock.h"
#include "Quorliod.h"
#include "QuorliodTimes.h"
#include "QuorliodTrace.h"
#include "Settings.h"

// Runs the periodic counter reads on a detached thread that loops without end: take
// timed_op_mutex, run one timedPass, release the mutex, sleep. The pass works under
// io_clients_mutex on sent_requests and statistical_devs, first giving up aged requests, then
// queueing new reads and recording them in sent_requests for later passes to check. The sleep
// comes after the unlock, so another thread can take the gate between passes; it also follows a
// failed lock, which keeps that failure from spinning the loop.
void* Quorliod::process_timed_op_thr(void* /*obj*/) {
  pthread_detach(pthread_self());
  IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: run forever new thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int rc = pthread_mutex_lock(&timed_op_mutex);
    if (rc != 0) {
      IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: Unable to lock timed_op_mutex rc=%d",
                rc);
    } else {
      timedPass();
      rc = pthread_mutex_unlock(&timed_op_mutex);
      if (rc != 0) {
        IOD_TRACE(appl_name,
                  "Quorliod::process_timed_op_thr: Unable to unlock timed_op_mutex rc=%d", rc);
      }
    }
    quorl::clock().sleepSeconds(quorliod_times::TIMED_OP_PERIOD);
    IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: wake up after sleep");
  }
}

// Called with timed_op_mutex held and takes io_clients_mutex inside it, so the lock order is gate
// first, clients second. If the second lock fails, the pass is skipped and the next one tries
// again.
void Quorliod::timedPass() {
  int rc = pthread_mutex_lock(&io_clients_mutex);
  if (rc != 0) {
    IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: Unable to lock io_clients_mutex rc=%d",
              rc);
    return;
  }
  // Device-id requests given up: their clients are told after the lock is
  // released (multicast takes it).
  std::vector<std::string> lost_ids;
  int64_t now = quorl::clock().monotonicMillis();
  int64_t age_limit = quorl::settings::scaledMillis(quorliod_times::SENT_REQUEST_AGE_LIMIT);
  // Sequence numbers are gathered first, so that forgetRequest does not run while sent_requests is
  // being iterated.
  std::vector<int> aged;
  for (const auto& r : sent_requests) {
    // The limit is inclusive: with 120 s unscaled, a request sent at 1000 ms is given up by the
    // first pass whose now is at least 121000.
    if (now - r.second.since >= age_limit) aged.push_back(r.first);
  }
  for (int seq : aged) {
    // A copy, so that the location and sub-command stay usable after forgetRequest.
    SentRequest r = sent_requests[seq];
    IOD_TRACE(appl_name,
              "Quorliod::process_timed_op_thr: request seq=%d loc=%s unanswered. Given up.", seq,
              r.location.c_str());
    forgetRequest(seq, timed_appl_name.c_str());
    if (r.sub_command == GET_DEVICE_ID) {
      auto rec = statistical_devs.find(r.location);
      // A location that has its device id by now keeps its entry; its clients are still told of
      // the lost request.
      if (rec != statistical_devs.end() && rec->second.getDeviceId() == -1) {
        statistical_devs.erase(rec);
      }
      lost_ids.push_back(r.location);
    }
  }

  for (const auto& entry : statistical_devs) {
    const std::string& loc = entry.first;
    const IoClient& dev = entry.second;
    if (dev.getDeviceId() == -1) continue;
    bool outstanding = false;
    // Only a pending READ_STATISTICS for the same location holds back a new read; other request
    // kinds do not count.
    for (const auto& r : sent_requests) {
      outstanding =
          outstanding || (r.second.sub_command == READ_STATISTICS && r.second.location == loc);
    }
    if (outstanding) {
      IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: loc=%s still awaits its counters.",
                loc.c_str());
      continue;
    }
    IOD_TRACE(appl_name,
              "Quorliod::process_timed_op_thr: reading statistics loc=%s, dev_id=%d, port=%s, "
              "guid=%s, prefix=%s",
              loc.c_str(), dev.getDeviceId(), dev.getPortIndex().c_str(), dev.getNodeGuid().c_str(),
              dev.getSubnetPrefix().c_str());
    NmMsg req(timed_appl_name, &nm_trace);
    req.msgReadStatistics(my_source_id, loc, dev.getDeviceId(), dev.getPortIndex(),
                          dev.getNodeGuid(), dev.getSubnetPrefix());
    IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: Read stats loc=%s, dev=%d", loc.c_str(),
              dev.getDeviceId());
    int qrc = nm_out_queue.addQueue(req, nm_trace, timed_appl_name);
    if (qrc < 0) {
      IOD_TRACE(appl_name,
                "Quorliod::process_timed_op_thr: Fatal error nm_out_queue.addQueue READ_STATISTICS "
                "rc=%d",
                qrc);
      // Nothing is recorded for a read that could not be queued, so it does not block this
      // location in the next pass.
      continue;
    }
    qrc = nm_sent_queue.addQueue(req, nm_trace, timed_appl_name);
    if (qrc < 0) {
      IOD_TRACE(
          appl_name,
          "Quorliod::process_timed_op_thr: Fatal error nm_send_queue.addQueue READ_STATISTICS "
          "rc=%d",
          qrc);
    }
    // All reads of one pass share the time taken at its start, and age from there.
    sent_requests[req.getSequence()] = SentRequest{READ_STATISTICS, loc, now};
  }
  rc = pthread_mutex_unlock(&io_clients_mutex);
  if (rc != 0) {
    IOD_TRACE(appl_name, "Quorliod::process_timed_op_thr: Unable to unlock io_clients_mutex rc=%d",
              rc);
  }
  for (const auto& loc : lost_ids) {
    multicast(READ_STATISTICS, 0, loc,
              "Error in GET_DEVICE_ID " + std::to_string(BAD_RESP_OR_TIMEOUT_RC));
  }
}
