// daeInit: the profile calls and dae_init of the daemon-support library.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Clock.h"
#include "MervoldTimes.h"
#include "dae.h"
#include "daeInternal.h"

// All zero at start: no option is set for any parent kind, the handlers are null and the method is
// DAE_COMM_SIG.
dae_profile_t dae_prof__INTERNAL__ = {};

namespace {

const char* const kFile = "daeInit.cpp";
const char* const kVersion = "1.1";

// True after a failed dae_init as well, which leaves -1, so later profile calls are then ignored
// without a report.
bool frozen() {
  return dae_pid__INTERNAL__ != 0;
}

// Applies f to the option record of each kind named in the mask. Mask 5 reaches kinds 0 and 2;
// bits above the third are ignored.
template <typename F>
void forKinds(int mask, F f) {
  for (int kind = 0; kind < 3; ++kind)
    if (mask & (1 << kind)) f(dae_prof__INTERNAL__.options[kind]);
}

// One SIGCHLD may stand for several ended children, so it collects until none is left to collect.
// errno is restored because the interrupted code may be about to read it.
void reapZombies(int) {
  const int saved = errno;
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno == EINTR) continue;
    break;
  }
  errno = saved;
}

// Reads errno itself, so nothing that may change errno can run between the failed call and this
// one.
int failErrno(const char* call, int code, long line) {
  dae_detail_errno__INTERNAL__(call, errno, kFile, kVersion, line);
  return code;
}
int fail(const char* text, int code, long line) {
  dae_detail_error__INTERNAL__(text, kFile, kVersion, line);
  return code;
}

// Runs before moveAway, so the forked child inherits the ignored signals and a hangup or terminal
// signal does not end it during the start-up.
int ignoreJobSignals() {
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
    if (sigaction(sig, &ign, nullptr) != 0) return failErrno("sigaction", 7, __LINE__);
  return 0;
}

// The calling process exits; its child goes on once the parent it had is
// gone and it belongs to process 1 or to a subreaper.
int moveAway() {
  const pid_t original = getppid();
  if (original == 1) return 0;
  // Taken before the fork: the calling process may be gone before its child
  // first asks who its parent is.
  const pid_t caller = getpid();
  // Nothing is written to this pipe. The child's read ends when the last write end closes, which
  // happens when the calling process exits.
  int p[2];
  if (pipe(p) != 0) return failErrno("pipe", 5, __LINE__);
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    close(p[0]);
    close(p[1]);
    errno = e;
    return failErrno("fork", 5, __LINE__);
  }
  if (child > 0) {
    close(p[0]);
    // _exit does not flush the stdio buffers, so this is done by hand; exit handlers do not run in
    // this process.
    fflush(nullptr);
    _exit(0);
  }
  // Without this the child would hold a write end itself and its read would never see the end of
  // the file.
  close(p[1]);
  char b;
  while (read(p[0], &b, 1) < 0 && errno == EINTR) {
  }
  // The end of file can arrive while the calling process is still exiting, so the loop below waits
  // until getppid gives another pid.
  close(p[0]);
  while (getppid() == caller) quorl::clock().sleepSeconds(mervold_times::DETACH_CHECK_PERIOD);
  return 0;
}

// The two TRY modes and DONT_CARE pass, since they demand nothing. LATE and EARLY are firm demands
// and fail with 12; values outside the known modes fail with 13.
int checkPsalloc(const dae_option_t& o) {
  if ((o.flags & DAE_OPT_PSALLOC) == 0) return 0;
  if (o.psalloc == DAE_A_LATE || o.psalloc == DAE_A_EARLY)
    return fail("DAE_EM_NOPSALLOC", 12, __LINE__);
  if (o.psalloc > DAE_A_EARLY || o.psalloc < 0) return fail("DAE_EM_AINVALID", 13, __LINE__);
  return 0;
}

// True while the process has a controlling terminal.
bool hasTerminal() {
  char name[L_ctermid];
  if (ctermid(name) == nullptr || name[0] == 0) return false;
  const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // ENXIO is the answer for a process without a controlling terminal. Any other failure counts as
  // having one, so a doubtful case fails in ownSession.
  if (fd < 0) return errno != ENXIO;
  close(fd);
  return true;
}

int ownSession() {
  (void)setsid();
  const pid_t pid = getpid();
  // setsid fails for a process that already leads its group, so its result is ignored and the
  // outcome is tested here: leading either the session or the group is enough.
  if (getsid(0) != pid && getpgrp() != pid) return fail("DAE_EM_SESSION", 6, __LINE__);
  // A process for which setsid failed may still have its terminal; it is given up explicitly and
  // the test is then repeated.
  if (hasTerminal()) {
    char name[L_ctermid];
    if (ctermid(name) != nullptr) {
      const int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        (void)ioctl(fd, TIOCNOTTY);
        close(fd);
      }
    }
    if (hasTerminal()) return fail("DAE_EM_SESSION", 6, __LINE__);
  }
  return 0;
}

int setSignals(int kind, const dae_option_t& o) {
  struct sigaction act = {};
  act.sa_handler = SIG_IGN;
  sigemptyset(&act.sa_mask);
  // A write to a closed pipe or socket then fails with EPIPE instead of ending the daemon.
  if (sigaction(SIGPIPE, &act, nullptr) != 0) return failErrno("sigaction", 7, __LINE__);
  // SIGTERM is not set here under the controller. For the other kinds a profile without a cancel
  // handler gets the default action, which ends the process.
  if (kind != DAE_P_VEXA) {
    struct sigaction term = {};
    term.sa_handler =
        dae_prof__INTERNAL__.cancel != nullptr ? dae_prof__INTERNAL__.cancel : SIG_DFL;
    sigemptyset(&term.sa_mask);
    term.sa_flags = dae_prof__INTERNAL__.restart ? SA_RESTART : 0;
    if (sigaction(SIGTERM, &term, nullptr) != 0) return failErrno("sigaction", 7, __LINE__);
  }
  if (o.flags & DAE_OPT_ZOMBIES) {
    struct sigaction chld = {};
    chld.sa_handler = o.zombie != nullptr ? o.zombie : reapZombies;
    sigemptyset(&chld.sa_mask);
    // SA_NOCLDSTOP limits the signal to children that end; stopped ones leave nothing to collect.
    chld.sa_flags = SA_NOCLDSTOP | ((o.flags & DAE_OPT_ZOMBIES_RESTART) ? SA_RESTART : 0);
    if (sigaction(SIGCHLD, &chld, nullptr) != 0) return failErrno("sigaction", 7, __LINE__);
  }
  return 0;
}

// Closes every descriptor from `from` up to the open-file limit. The limit
// can be very large, so the kernel closes the range in one call; where it
// cannot, the list of open descriptors is walked instead.
void closeFrom(int from) {
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit <= 0) limit = 2000;
  if (from >= limit) return;
  // The last descriptor is included in the range, hence limit - 1.
  if (close_range(static_cast<unsigned>(from), static_cast<unsigned>(limit - 1), 0) == 0) return;
  std::vector<int> open_fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    // The walk's own descriptor is left out, and the others are closed only after it, so that
    // closing does not disturb the listing being read.
    const int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      const int fd = atoi(e->d_name);
      // atoi gives 0 for "." and "..", so the digit test keeps them from being taken for
      // descriptor 0.
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd != own && fd >= from && fd < limit)
        open_fds.push_back(fd);
    }
    closedir(d);
  }
  for (int fd : open_fds) close(fd);
}

// Going upwards matters: open returns the lowest free number, so with 0 and 2 closed the first
// open gives 0 and the next gives 2.
int devNullStdio() {
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) continue;
    if (errno != EBADF) return failErrno("fstat", 9, __LINE__);
    const int got = open("/dev/null", O_RDWR);
    if (got < 0) return failErrno("open", 9, __LINE__);
    if (got != fd) {
      close(got);
      return fail("DAE_EM_DEVNULLFD", 9, __LINE__);
    }
  }
  return 0;
}

// The order counts: the parent is judged before moveAway changes it, and its kind selects the
// options for all later steps. The first failing step's code is returned, and what earlier steps
// changed stays changed.
int runSteps(dae_parent_t* parents) {
  int kind = DAE_P_UNKNOWN;
  int rc = dae_check_parent__INTERNAL__(dae_prof__INTERNAL__.parents, &kind);
  if (rc != 0) return rc;
  if (parents != nullptr) *parents = 1 << kind;
  const dae_option_t& o = dae_prof__INTERNAL__.options[kind];
  if ((rc = ignoreJobSignals()) != 0) return rc;
  if (kind == DAE_P_OTHER && (rc = moveAway()) != 0) return rc;
  if ((rc = checkPsalloc(o)) != 0) return rc;
  if ((rc = ownSession()) != 0) return rc;
  if ((rc = setSignals(kind, o)) != 0) return rc;
  // Under inetd or the controller, descriptors 0 to 2 stay open; inetd passes its socket there.
  // Otherwise they are closed too and devNullStdio refills them.
  if ((o.flags & DAE_OPT_KEEP_FILES) == 0) closeFrom(kind == DAE_P_OTHER ? 0 : 3);
  if ((rc = devNullStdio()) != 0) return rc;
  if (chdir("/") != 0) return failErrno("chdir", 10, __LINE__);
  // Files are created with explicit modes; nothing is made group- or
  // world-writable by accident.
  umask(022);
  if (kind == DAE_P_VEXA && dae_VEXA_init__INTERNAL__(dae_prof__INTERNAL__.fd_result) != 0)
    return 11;
  if ((rc = devNullStdio()) != 0) return rc;
  if (o.flags & DAE_OPT_EXCLUSIVE) {
    // The lock's release at exit belongs to the process that passed.
    dae_pid__INTERNAL__ = getpid();
    // Must come after moveAway: a semaphore undo belongs to the process that made it and is not
    // inherited by a fork, so a lock taken earlier would be freed when the calling process exits.
    rc = dae_exclusive__INTERNAL__(o.excl_path, o.excl_project);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

void dae_init_psalloc(int mask, dae_psalloc_t mode, int extra_a, int extra_b) {
  if (frozen()) return;
  forKinds(mask, [&](dae_option_t& o) {
    o.psalloc = mode;
    o.psalloc_a = extra_a;
    o.psalloc_b = extra_b;
    o.flags |= DAE_OPT_PSALLOC;
  });
}

void dae_init_lowps(int mask, void (*handler)(bool), int flag) {
  if (frozen()) return;
  forKinds(mask, [&](dae_option_t& o) {
    o.lowps = handler;
    o.flags |= DAE_OPT_LOWPS;
    if (flag)
      o.flags |= DAE_OPT_LOWPS_FLAG;
    else
      o.flags &= static_cast<unsigned char>(~DAE_OPT_LOWPS_FLAG);
  });
}

void dae_init_prevent_zombies(int mask, int restart) {
  if (frozen()) return;
  forKinds(mask, [&](dae_option_t& o) {
    o.zombie = reapZombies;
    o.flags |= DAE_OPT_ZOMBIES;
    if (restart)
      o.flags |= DAE_OPT_ZOMBIES_RESTART;
    else
      o.flags &= static_cast<unsigned char>(~DAE_OPT_ZOMBIES_RESTART);
  });
}

void dae_init_exclusive(int mask, const char* path, char project) {
  if (frozen()) return;
  forKinds(mask, [&](dae_option_t& o) {
    // Only the pointer is kept, so the string must stay valid until dae_init has used it.
    o.excl_path = path;
    o.excl_project = project;
    o.flags |= DAE_OPT_EXCLUSIVE;
  });
}

void dae_init_keep_files_open(int mask) {
  if (frozen()) return;
  forKinds(mask, [&](dae_option_t& o) { o.flags |= DAE_OPT_KEEP_FILES; });
}

void dae_init_term_sig(dae_sig_handler_t handler, int restart) {
  const dae_req_sig_t h = {handler, handler, handler};
  dae_init_VEXA_sig(SIGTERM, SIGTERM, &h, restart);
}

int dae_init(dae_parent_t* parents, dae_error_detail_t* detail) {
  const int saved = errno;
  if (dae_prof__INTERNAL__.fd_result != nullptr) *dae_prof__INTERNAL__.fd_result = -1;
  dae_detail_init__INTERNAL__(detail, "dae_init");
  if (dae_pid__INTERNAL__ != 0) {
    fail("DAE_EM_NOTAGAIN", 1, __LINE__);
    errno = saved;
    return 1;
  }
  // A null pointer gives mask 0, which the parent check refuses with 2.
  dae_prof__INTERNAL__.parents = parents != nullptr ? *parents : 0;
  if (parents != nullptr) *parents = 0;
  const int rc = runSteps(parents);
  if (rc != 0) {
    // runSteps may have stored the kind's bit before a later step failed.
    if (parents != nullptr) *parents = 0;
    dae_pid__INTERNAL__ = -1;
    errno = saved;
    return rc;
  }
  // Read after the steps, because moveAway may have continued in a child with a new pid.
  dae_pid__INTERNAL__ = getpid();
  errno = saved;
  return 0;
}

namespace {
// Does nothing but must exist: pause returns only after a signal handler has run, so an ignored
// SIGCONT would not wake it.
void ignoreCont(int) {}
}  // namespace

void dae_pause_for_debugger() {
  const int saved = errno;
  struct sigaction act = {}, old = {};
  act.sa_handler = ignoreCont;
  sigemptyset(&act.sa_mask);
  sigaction(SIGCONT, &act, &old);
  pause();
  sigaction(SIGCONT, &old, nullptr);
  errno = saved;
}

void dae_reset_for_test__INTERNAL__() {
  dae_prof__INTERNAL__ = dae_profile_t{};
  dae_pid__INTERNAL__ = 0;
  dae_forget_parent__INTERNAL__();
  dae_VEXA_reset__INTERNAL__();
  dae_output_reset__INTERNAL__();
}
