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
// - descriptors 0 to 2 that were closed at start are opened on /dev/null
//   first, so that no file of the daemon's gets a standard number;
// - "-h" or "--help" alone prints the usage (what the daemon is, the settings
//   that move its paths and ports, its trace file, how to stop it) on
//   standard output and exits 0;
// - any other argument (the daemons take none) prints the usage and the
//   argument on standard error and exits 2;
// - a refused setting (see Settings.h) is named on standard error, exit 2;
// - the trace folder is created (mode 0755) when it is missing, and the
//   daemon takes its single-instance lock there (InstanceLock.h): when
//   another instance under the same root holds it, that is said on standard
//   error and the program exits with ANOTHER_INSTANCE_EXIT, before it traces,
//   binds or registers (naming its pid when the file names a running one,
//   "its pid not yet written" when the file is still empty); a lock file
//   that cannot be opened or that another user owns is reported, left as it
//   is, and the daemon runs on without the lock;
// - the trace file's folder is made too, and a trace file that still cannot
//   be opened is reported on standard error with its path and the reason;
//   the daemon then runs on without its trace, as the trace writer drops
//   entries it cannot write and retries at the next.
#ifndef QUORL_DAEMON_USAGE_H
#define QUORL_DAEMON_USAGE_H

#include <string>
#include <vector>

namespace quorl {

// The exit status of a daemon that finds another instance running under the
// same root.
constexpr int ANOTHER_INSTANCE_EXIT = 75;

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

// The descriptor of the single-instance lock daemonStartUp took, -1 when it
// holds none. Closing it would let a second instance in.
int instanceLockDescriptor();
// Takes the lock again after a start-up step closed every descriptor (the
// resource controller's start-up does), with the same outcome as at start.
void retakeInstanceLock();
// Lets the lock go before the process ends, for a daemon that has stopped
// serving and only finishes: a new instance may start from here on.
void releaseInstanceLock();

}  // namespace quorl

#endif
