// Quorlsmd dispatch thread: takes the messages the central daemon sent, in
// arrival order, and by sub-command alone hands explores to the explore
// worker, runs switch requests, answers identity queries, rebuilds the
// switch map on a new device list and drops everything else, through one
// handler per kind of sub-command looked up in a table. Each message leaves
// in_nm_queue exactly once.
#include <pthread.h>

#include "Clock.h"
#include "DispatchTable.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"

#define I_TRACE(...) \
  nm_trace.trace(in_nm_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

void* c_process_in_nm_queue_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_in_nm_queue_thr(obj);
}

Quorlsmd::InNmHandler Quorlsmd::inNmHandler(int scmd) {
  static const struct {
    int key;  // the sub-command
    InNmHandler handle;
  } kRows[] = {
      {EXPLORE, &Quorlsmd::inNmExplore},
      {EXPLORE_MASTER_PORT, &Quorlsmd::inNmExplore},
      {EXPLORE_MASTER, &Quorlsmd::inNmExplore},
      {EXPLORE_MASTER_NODE_PORT, &Quorlsmd::inNmExplore},
      {EXPLORE_SW, &Quorlsmd::inNmExplore},
      {UPDATE_DEV_MAP, &Quorlsmd::inNmUpdateDevMap},
      {IO_ADMIN, &Quorlsmd::inNmSwitchCmd},
      {IO_IDENTIFY, &Quorlsmd::inNmSwitchCmd},
      {IO_SW_PARTITION, &Quorlsmd::inNmSwitchCmd},
      {IO_CHANGE_SM_PRIORTY, &Quorlsmd::inNmSwitchCmd},
      {IO_NAME_SW, &Quorlsmd::inNmSwitchCmd},
      {IO_SYNC_TIME, &Quorlsmd::inNmSwitchCmd},
      {IO_SET_PORT_WIDTH, &Quorlsmd::inNmSwitchCmd},
      {IO_READ_SW_TIME, &Quorlsmd::inNmSwitchCmd},
      {RESET_STATISTICS, &Quorlsmd::inNmSwitchCmd},
      {READ_STATISTICS, &Quorlsmd::inNmSwitchCmd},
      {SET_DIAGNOSTICS_MODE, &Quorlsmd::inNmSwitchCmd},
      {GET_DIAGNOSTICS_MODE, &Quorlsmd::inNmSwitchCmd},
      {IO_SET_PREFIX_LMC, &Quorlsmd::inNmSwitchCmd},
      {IO_GET_PRODUCTNAME_SERIAL, &Quorlsmd::inNmCmdOnIp},
      {VPD, &Quorlsmd::inNmVpd},
  };
  const auto* row = quorl::findRow(kRows, scmd);
  return row != nullptr ? row->handle : &Quorlsmd::inNmUnsupported;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmExplore(NmMsg& req, bool&) {
  I_TRACE("Devide-ID=%d: Explore Sub-Cmd=%d request received", req.getDestination(),
          req.getSubCommand());
  NmMsg copy = req;
  int rc = explore_req_queue.addQueue(copy, nm_trace, in_nm_appl_name);
  if (rc < 0) I_TRACE("failed unlock explore_req_queue. rc=%d.", rc);
  return InNmOutcome::Handled;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmUpdateDevMap(NmMsg& req, bool&) {
  I_TRACE("got UPDATE_DEV_MAP request to device=%d", req.getDestination());
  int rc = buildSwIpMap(req.getDeviceList());
  if (rc != 0) {
    I_TRACE("Failed to manipulate sw_ip_map rc=%d. exit.", rc);
    return InNmOutcome::EndThread;
  }
  return InNmOutcome::Handled;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmSwitchCmd(NmMsg& req, bool& is_removed) {
  waitSmUp(req.getDestination());
  processCmd(req, is_removed);
  return InNmOutcome::HandledByCmd;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmCmdOnIp(NmMsg& req, bool& is_removed) {
  processCmdOnIp(req, is_removed);
  return InNmOutcome::HandledByCmd;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmVpd(NmMsg&, bool&) {
  I_TRACE("Quorlsmd::process_in_nm_queue_thr: got VPD request. drop it.");
  return InNmOutcome::Handled;
}

Quorlsmd::InNmOutcome Quorlsmd::inNmUnsupported(NmMsg& req, bool&) {
  I_TRACE("got unsupported command=0x%x. Drop it.", static_cast<unsigned>(req.getSubCommand()));
  return InNmOutcome::Handled;
}

void* Quorlsmd::process_in_nm_queue_thr(void* obj) {
  pthread_detach(pthread_self());
  I_TRACE("Quorlsmd::process_in_nm_queue_thr: run forever new thread pid=%lu.",
          static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int n = in_nm_queue.waitQueue(nm_trace, in_nm_appl_name);
    if (n < 0) {
      I_TRACE("waitQueue fatal error. exit.");
      return obj;
    }
    if (n == 0) quorl::clock().sleepSeconds(quorlsmd_times::IDLE_QUEUE_PAUSE);
    while (n > 0) {
      bool is_removed = false;
      NmMsg req(in_nm_appl_name, &nm_trace);
      int rc = in_nm_queue.getQueue(req, 0, nm_trace, in_nm_appl_name);
      if (rc < 0) {
        I_TRACE("imsg=%d. Fatal error getQueue rc=%d", 0, rc);
        return obj;
      }
      if (rc > 0) break;
      int dev_id = req.getDestination();
      int scmd = req.getSubCommand();
      I_TRACE("got cmd=%d sub-cmd=%d from dev-id=%d.", req.getCommand(), scmd, dev_id);
      InNmOutcome outcome = (this->*inNmHandler(scmd))(req, is_removed);
      if (outcome == InNmOutcome::EndThread) return obj;
      if (!is_removed) {
        rc = in_nm_queue.rmQueue(req, nm_trace, in_nm_appl_name);
        if (rc < 0) {
          if (outcome == InNmOutcome::Handled) {
            I_TRACE("Quorlsmd::process_in_nm_queue_thr: failed unlock in_nm_queue. rc=%d. exit.",
                    rc);
            return obj;
          }
          I_TRACE("Quorlsmd::process_in_nm_queu_thr: failed unlock in_nm_queue. rc=%d", rc);
        }
      }
      --n;
    }
  }
}
