// Quorlsmd dispatch thread: takes the messages the central daemon sent, in
// arrival order, and by sub-command alone hands explores to the explore
// worker, runs switch requests, answers identity queries, rebuilds the
// switch map on a device list from the central daemon itself and drops
// everything else, through one handler per kind of sub-command looked up in
// a table. Each message leaves in_nm_queue exactly once.
#include <pthread.h>

#include "Clock.h"
#include "DispatchTable.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"

// Control enters through this plain function, since pthread_create can't take a member function,
// and then stays in the Quorlsmd object's loop until a queue error or a handler ends it. The loop
// reads the front message, finds a table row by its sub-command and calls that row's handler. The
// handler answers twice: its outcome says how serious a later removal failure is, and is_removed
// says whether the message has already left in_nm_queue. Explores only pass through to
// explore_req_queue, while switch commands run right here and hold up the messages behind them.
void* c_process_in_nm_queue_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_in_nm_queue_thr(obj);
}

// The table is static, so the returned row stays valid after the call; the dispatch loop takes a
// null result as an unknown sub-command. The third field is set just for rows that go through
// inNmSwitchCmd: IO_ADMIN gives inNmSwitchCmd with cmdAdmin, VPD gives inNmVpd with null.
const Quorlsmd::SubCommandRow* Quorlsmd::subCommandRow(int scmd) {
  static const SubCommandRow kRows[] = {
      {EXPLORE, &Quorlsmd::inNmExplore, nullptr},
      {EXPLORE_MASTER_PORT, &Quorlsmd::inNmExplore, nullptr},
      {EXPLORE_MASTER, &Quorlsmd::inNmExplore, nullptr},
      {EXPLORE_MASTER_NODE_PORT, &Quorlsmd::inNmExplore, nullptr},
      {EXPLORE_SW, &Quorlsmd::inNmExplore, nullptr},
      {UPDATE_DEV_MAP, &Quorlsmd::inNmUpdateDevMap, nullptr},
      {IO_ADMIN, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdAdmin},
      {IO_IDENTIFY, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdIdentify},
      {IO_SW_PARTITION, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdPartition},
      {IO_CHANGE_SM_PRIORTY, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdPriorityOrName},
      {IO_NAME_SW, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdPriorityOrName},
      {IO_SYNC_TIME, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdSyncTime},
      {IO_SET_PORT_WIDTH, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdPortWidth},
      {IO_READ_SW_TIME, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdReadSwTime},
      {RESET_STATISTICS, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdStatistics},
      {READ_STATISTICS, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdStatistics},
      {SET_DIAGNOSTICS_MODE, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdSetDiagMode},
      {GET_DIAGNOSTICS_MODE, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdGetDiagMode},
      {IO_SET_PREFIX_LMC, &Quorlsmd::inNmSwitchCmd, &Quorlsmd::cmdPrefixLmc},
      {IO_GET_PRODUCTNAME_SERIAL, &Quorlsmd::inNmCmdOnIp, nullptr},
      {VPD, &Quorlsmd::inNmVpd, nullptr},
  };
  return quorl::findRow(kRows, scmd);
}

// Does not call waitSmUp as inNmSwitchCmd does: the explore worker makes that call itself, so a
// slow switch does not stall dispatch here.
Quorlsmd::InNmOutcome Quorlsmd::inNmExplore(NmMsg& req, bool&) {
  SMD_TRACE(in_nm_appl_name, "Devide-ID=%d: Explore Sub-Cmd=%d request received",
            req.getDestination(), req.getSubCommand());
  // The explore queue gets its own object because the loop still needs req to remove the message
  // from in_nm_queue.
  NmMsg copy = req;
  int rc = explore_req_queue.addQueue(copy, nm_trace, in_nm_appl_name);
  if (rc < 0) SMD_TRACE(in_nm_appl_name, "failed unlock explore_req_queue. rc=%d.", rc);
  return InNmOutcome::Handled;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmUpdateDevMap(NmMsg& req, bool&) {
  SMD_TRACE(in_nm_appl_name, "got UPDATE_DEV_MAP request to device=%d", req.getDestination());
  // Only the central daemon's own notices carry source id 0 (it routes no
  // client's message under that id). A list from anyone else would empty
  // the map or point it, and the write community, at any address.
  if (req.getSourceId() != 0) {
    SMD_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP cmd=%d from src=%d is not quorld's own. Drop it.",
              req.getCommand(), req.getSourceId());
    return InNmOutcome::Handled;
  }
  // Runs after the source check, so a refused list leaves the map untouched. A non-zero result
  // ends the dispatch thread, whereas a refused list only costs that one message.
  int rc = buildSwIpMap(req.getDeviceList());
  if (rc != 0) {
    SMD_TRACE(in_nm_appl_name, "Failed to manipulate sw_ip_map rc=%d. exit.", rc);
    return InNmOutcome::EndThread;
  }
  return InNmOutcome::Handled;
}

// Both calls run on the dispatch thread, so later messages wait until they return. HandledByCmd is
// returned whether or not processCmd set is_removed; the flag alone tells the loop if removal is
// still due.
Quorlsmd::InNmOutcome Quorlsmd::inNmSwitchCmd(NmMsg& req, bool& is_removed) {
  waitSmUp(req.getDestination());
  processCmd(req, is_removed);
  return InNmOutcome::HandledByCmd;
}

// Goes straight to processCmdOnIp, with no waitSmUp call first.
Quorlsmd::InNmOutcome Quorlsmd::inNmCmdOnIp(NmMsg& req, bool& is_removed) {
  processCmdOnIp(req, is_removed);
  return InNmOutcome::HandledByCmd;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmVpd(NmMsg&, bool&) {
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::process_in_nm_queue_thr: got VPD request. drop it.");
  return InNmOutcome::Handled;
}

// Fallback for a sub-command without a row. Handled makes the loop remove the message, so it
// cannot block the front of the queue.
Quorlsmd::InNmOutcome Quorlsmd::inNmUnsupported(NmMsg& req, bool&) {
  SMD_TRACE(in_nm_appl_name, "got unsupported command=0x%x. Drop it.",
            static_cast<unsigned>(req.getSubCommand()));
  return InNmOutcome::Handled;
}

void* Quorlsmd::process_in_nm_queue_thr(void* obj) {
  // A detached thread is never joined; its resources are freed when it returns.
  pthread_detach(pthread_self());
  SMD_TRACE(in_nm_appl_name, "Quorlsmd::process_in_nm_queue_thr: run forever new thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  for (;;) {
    // The count bounds one pass; messages that arrive meanwhile are picked up by the next wait.
    int n = in_nm_queue.waitQueue(nm_trace, in_nm_appl_name);
    if (n < 0) {
      SMD_TRACE(in_nm_appl_name, "waitQueue fatal error. exit.");
      return obj;
    }
    // Zero means the wait came back with nothing to do, so the pause keeps this loop from
    // spinning.
    if (n == 0) quorl::clock().sleepSeconds(quorlsmd_times::IDLE_QUEUE_PAUSE);
    while (n > 0) {
      bool is_removed = false;
      NmMsg req(in_nm_appl_name, &nm_trace);
      // Position 0 is read each time, because removing a message brings the next one to the front.
      // With n = 3, the front is taken three times while n falls 3, 2, 1, 0.
      int rc = in_nm_queue.getQueue(req, 0, nm_trace, in_nm_appl_name);
      if (rc < 0) {
        SMD_TRACE(in_nm_appl_name, "imsg=%d. Fatal error getQueue rc=%d", 0, rc);
        return obj;
      }
      if (rc > 0) break;
      int dev_id = req.getDestination();
      int scmd = req.getSubCommand();
      SMD_TRACE(in_nm_appl_name, "got cmd=%d sub-cmd=%d from dev-id=%d.", req.getCommand(), scmd,
                dev_id);
      const SubCommandRow* row = subCommandRow(scmd);
      InNmHandler handle = row != nullptr ? row->in_nm : &Quorlsmd::inNmUnsupported;
      InNmOutcome outcome = (this->*handle)(req, is_removed);
      if (outcome == InNmOutcome::EndThread) return obj;
      // Skipped when the handler has already taken the message out, which keeps it to one removal
      // per message.
      if (!is_removed) {
        rc = in_nm_queue.rmQueue(req, nm_trace, in_nm_appl_name);
        if (rc < 0) {
          // After Handled, a failed removal ends the thread; after HandledByCmd it is only traced
          // and the pass goes on.
          if (outcome == InNmOutcome::Handled) {
            SMD_TRACE(in_nm_appl_name,
                      "Quorlsmd::process_in_nm_queue_thr: failed unlock in_nm_queue. rc=%d. exit.",
                      rc);
            return obj;
          }
          SMD_TRACE(in_nm_appl_name,
                    "Quorlsmd::process_in_nm_queu_thr: failed unlock in_nm_queue. rc=%d", rc);
        }
      }
      --n;
    }
  }
}
