// QuorldMain: the program entry of the central daemon. Builds the one Quorld
// object, starts it and turns an integer thrown out of it into the exit
// status. The fatal-signal handler lives in QuorldSignals.
#include <string>

#include "DaemonUsage.h"
#include "NmTrace.h"
#include "Quorld.h"
#include "QuorldTrace.h"
#include "Settings.h"

int main(int argc, char** argv) {
  quorl::daemonStartUp({"quorld",
                        "central daemon: the hub every other daemon and application talks through.",
                        std::string(quorl::settings::TRACE_DIR) + "NmTrace.Quorld",
                        {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_PORT_HWS", "QUORL_TIME_SCALE"}},
                       argc, argv);
  NmTrace nm_trace(
      quorl::settings::path(std::string(quorl::settings::TRACE_DIR) + "NmTrace.Quorld"));
  std::string appl_name = "QUORLD";
  QTRACE("Start quorld.");
  int status = 0;
  try {
    Quorld quorld;
    status = quorld.init();
    if (status == 0) {
      status = quorld.main();
      if (status == 0) status = quorld.end(0, 0);
    }
  } catch (int e) {
    status = e;
  }
  QTRACE("Exit quorld.");
  return status;
}
