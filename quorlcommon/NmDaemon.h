// NmDaemon: the base class of the five daemons (quorld, quorlsmd, quorltopod,
// quorlfspd, quorliod).
//
// It gives each daemon its application name, its trace writer, an instance of
// the outside trace library's class, the start-up steps every daemon shares
// and the list of the daemon's worker threads, which end() cancels. It does
// not fork: a daemon stays the process that was started.
//
// init() sets the signal actions (SIGTERM to the program's handler_sigTerm),
// changes to "/", sets the file-creation mask to 022 so that every file a
// daemon creates is at most 0644, and sends standard output and error to
// "/dev/null". A step that fails is traced and ends the process with the
// error number as exit status.
//
// Every program that links this class defines the SIGTERM handler below. It
// runs in signal context, so it may do only async-signal-safe work: a write(2)
// of a fixed text (NmTrace::writeFromSignal), a byte on a self-pipe, _exit().
#ifndef QUORL_NM_DAEMON_H
#define QUORL_NM_DAEMON_H

#include <signal.h>

#include <string>
#include <vector>

#include "NmTrace.h"
#include "Traceit.h"

void handler_sigTerm(int sig, siginfo_t* info, void* context);

class NmDaemon {
 public:
  // The mask every daemon runs under: group and others never get write access.
  static const mode_t DAEMON_UMASK = 022;

  NmDaemon(std::string appl_name, std::string trace_file);
  virtual ~NmDaemon();
  NmDaemon(const NmDaemon&) = delete;
  NmDaemon& operator=(const NmDaemon&) = delete;

  // The shared start-up steps; returns 0 or ends the process.
  int init();
  // Requests cancellation of every recorded thread (without waiting for
  // them), empties the list and returns `ret`.
  int end(int signal, int ret);
  // Records a worker thread for end().
  void addThread(unsigned long thr) { threads.push_back(thr); }
  // The daemon's main loop; every daemon overrides it.
  virtual int main() { return -1; }

 protected:
  std::string nm_outfile;
  std::string nm_errfile;
  Traceit trace;
  std::string appl_name;
  std::string hostname;
  NmTrace nm_trace;
  std::vector<unsigned long> threads;
};

#endif
