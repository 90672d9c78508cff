/*
 * Registers the daemon with the controller in signal mode: SIGUSR1 means a normal stop, SIGTERM a
 * forced stop or a cancel. The handlers pass marked signal numbers to Mervold, 128 + signal for a
 * stop and 192 + signal for a cancel, so the two can be told apart. vexa_setup must choose the
 * channel before dae_init, and afterwards take back the descriptors that dae_init closed.
 */
#include "tracevexa.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "DaemonUsage.h"
#include "Mervold.h"
#include "dae.h"

bool RUN_VEXA = false;
VEXA_counters sc = {};

namespace {
dae_req_sig_t g_handlers = {};
dae_parent_t g_parents = 0;
dae_error_detail_t g_detail = {};
}  // namespace

void vexa_stop(int signo) {
  Mervold::signalArrived(VEXA_STOP_MARK + signo);
}

void vexa_stop_cancel(int signo) {
  Mervold::signalArrived(VEXA_CANCEL_MARK + signo);
}

void vexa_setup() {
  fputs("Inside vexa_setup() ", stdout);
  g_handlers.dae_stop_normal = vexa_stop;
  // Must be the same function as the cancel handler: both serve SIGTERM, and the library rejects
  // two different ones.
  g_handlers.dae_stop_forced = vexa_stop_cancel;
  g_handlers.dae_stop_cancel = vexa_stop_cancel;
  g_parents = 1;
  fputs("Inside vexa_setup()  - before socket call ", stdout);
  dae_init_VEXA_sig(SIGUSR1, SIGTERM, &g_handlers, 0);
  fputs("Inside vexa_setup()  - after socket call ", stdout);
  fflush(stdout);
  if (dae_init(&g_parents, &g_detail) != 0) {
    printf("%s: \"%s\", detected in %s,%s at line %ld", g_detail.dae_routine,
           g_detail.dae_error_string, g_detail.dae_filename, g_detail.dae_fileversion,
           g_detail.dae_fileline);
    fflush(stdout);
    // Ends without running exit handlers or flushing stdio, hence the fflush before it.
    _exit(99);
  }
  fputs("Inside vexa_setup()  - after dae_init ", stdout);
  fflush(stdout);
  // dae_init closed every inherited descriptor, the single-instance lock's too.
  quorl::retakeInstanceLock();
  sc = VEXA_counters{};
  // Closing the inherited descriptors took the signal pipe with them.
  Mervold::openSignalPipe();
}
