// DaemonUsage: what a daemon does with its command line and its trace folder
// before it starts, shared by every daemon.
//
// Call it first thing in main(), before any trace entry is written and
// before NmDaemon::init() sends standard output and error to /dev/null:
//
//   int main(int argc, char** argv) {
//     quorl::daemonStartUp({"quorld", "central daemon: ...", "/var/qwt/quorl/NmTrace.Quorld",
//                           {"QUORL_ROOT", "QUORL_PORT_NM", "QUORL_TIME_SCALE"}},
//                          argc, argv);
//     ...
//
// It returns only when the daemon is to run:
// - "-h" or "--help" alone prints the usage (what the daemon is, the settings
//   that move its paths and ports, its trace file, how to stop it) on
//   standard output and exits 0;
// - any other argument (the daemons take none) prints the usage and the
//   argument on standard error and exits 2;
// - a refused setting (see Settings.h) is named on standard error, exit 2;
// - the trace file's folder is created (mode 0755) when it is missing, and a
//   trace file that still cannot be opened is reported on standard error with
//   its path and the reason; the daemon then runs on without its trace, as
//   the trace writer drops entries it cannot write and retries at the next.
#ifndef QUORL_DAEMON_USAGE_H
#define QUORL_DAEMON_USAGE_H

#include <string>
#include <vector>

namespace quorl {

struct DaemonUsage {
  std::string name;                   // the program's name, "quorld"
  std::string what;                   // one line: what the daemon is
  std::string trace_file;             // console path, "/var/qwt/quorl/NmTrace.Quorld"
  std::vector<std::string> settings;  // the variables it reads, as in settings::variables()
};

// The usage text (ends with a line end).
std::string usageText(const DaemonUsage& usage);

// Handles the command line, the settings and the trace folder as above.
void daemonStartUp(const DaemonUsage& usage, int argc, char** argv);

}  // namespace quorl

#endif
