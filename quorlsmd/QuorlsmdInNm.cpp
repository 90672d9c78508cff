// Quorlsmd dispatch thread: takes the messages the central daemon sent, in
// arrival order, and by sub-command alone hands explores to the explore
// worker, runs switch requests, answers identity queries, rebuilds the
// switch map on a new device list and drops everything else. Each message
// leaves in_nm_queue exactly once.
#include <pthread.h>

#include "Clock.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"

#define I_TRACE(...) \
  NMTRACE_AT(nm_trace, in_nm_appl_name, VERSION, __VA_ARGS__)

void* c_process_in_nm_queue_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_in_nm_queue_thr(obj);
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
      // Whether this branch takes the message off the queue itself, and
      // whether a failure to do so ends the thread.
      bool fatal_removal = true;
      switch (scmd) {
        case EXPLORE:
        case EXPLORE_MASTER_PORT:
        case EXPLORE_MASTER:
        case EXPLORE_MASTER_NODE_PORT:
        case EXPLORE_SW: {
          I_TRACE("Devide-ID=%d: Explore Sub-Cmd=%d request received", dev_id, scmd);
          NmMsg copy = req;
          rc = explore_req_queue.addQueue(copy, nm_trace, in_nm_appl_name);
          if (rc < 0) I_TRACE("failed unlock explore_req_queue. rc=%d.", rc);
          break;
        }
        case UPDATE_DEV_MAP: {
          I_TRACE("got UPDATE_DEV_MAP request to device=%d", dev_id);
          rc = buildSwIpMap(req.getDeviceList());
          if (rc != 0) {
            I_TRACE("Failed to manipulate sw_ip_map rc=%d. exit.", rc);
            return obj;
          }
          break;
        }
        case IO_ADMIN:
        case IO_IDENTIFY:
        case IO_SW_PARTITION:
        case IO_CHANGE_SM_PRIORTY:
        case IO_NAME_SW:
        case IO_SYNC_TIME:
        case IO_SET_PORT_WIDTH:
        case IO_READ_SW_TIME:
        case RESET_STATISTICS:
        case READ_STATISTICS:
        case SET_DIAGNOSTICS_MODE:
        case GET_DIAGNOSTICS_MODE:
        case IO_SET_PREFIX_LMC:
          waitSmUp(dev_id);
          processCmd(req, is_removed);
          fatal_removal = false;
          break;
        case IO_GET_PRODUCTNAME_SERIAL:
          processCmdOnIp(req, is_removed);
          fatal_removal = false;
          break;
        case VPD:
          I_TRACE("Quorlsmd::process_in_nm_queue_thr: got VPD request. drop it.");
          break;
        default:
          I_TRACE("got unsupported command=0x%x. Drop it.", static_cast<unsigned>(scmd));
          break;
      }
      if (!is_removed) {
        rc = in_nm_queue.rmQueue(req, nm_trace, in_nm_appl_name);
        if (rc < 0) {
          if (fatal_removal) {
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
