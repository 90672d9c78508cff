// dae: error detail, process scan, parent check and exclusivity lock of the
// daemon-support library.
#include "dae.h"

#include "daeInternal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const char* const kFile = "dae.cpp";
const char* const kVersion = "1.1";

std::string g_proc_dir = "/proc";
// The caller's record, not owned. It must stay alive while library calls may still report into it;
// null turns reporting off.
dae_error_detail_t* g_detail = nullptr;
int g_sem_id = -1;
bool g_release_registered = false;
// Set only once g_parent holds a record that passed all checks, so a refused or failed read is
// tried again by the next call.
bool g_parent_read = false;
dae_procinfo_t g_parent = {};

// The field is cleared first and at most width - 1 characters are copied, so it always ends in a
// NUL: a 20-byte field holds at most 19 characters. A null text leaves it empty.
void copyCut(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (text != nullptr) std::strncpy(field, text, width - 1);
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Errno stays as the caller had it, whatever the library's calls did.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

// The whole text of a small process file (at most 511 bytes), or false
// with the detail set.
bool readProcFile(const std::string& path, std::string& text) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    dae_detail_errno__INTERNAL__("open", errno, kFile, kVersion, __LINE__);
    return false;
  }
  char buf[512];
  size_t have = 0;
  for (;;) {
    // One byte of the buffer is kept back, so 511 bytes is the most returned and the rest of a
    // longer file is ignored. The loop is needed because a read may deliver less than was asked
    // for.
    if (have >= sizeof buf - 1) break;
    ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the reason of the failed read is kept first.
      int e = errno;
      close(fd);
      dae_detail_errno__INTERNAL__("read", e, kFile, kVersion, __LINE__);
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  text.assign(buf, have);
  return true;
}

// Exit handler that removes the semaphore set. A forked child inherits the handler, so the pid
// test keeps its exit from removing the lock of the daemon that still runs.
void release() {
  if (g_sem_id >= 0 && dae_process_is_the_daemon()) semctl(g_sem_id, 0, IPC_RMID);
}

}  // namespace

int dae_pid__INTERNAL__ = 0;

void dae_forget_parent__INTERNAL__() {
  g_parent_read = false;
}

void dae_set_proc_dir(const std::string& dir) {
  g_proc_dir = dir;
  g_parent_read = false;
}

// Starts a fresh report: the cleared dae_fileline of 0 means no error so far, which
// dae_detail_is_set__INTERNAL__ relies on. Callers of the error functions must therefore pass a
// line other than 0.
void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine) {
  g_detail = detail;
  if (detail == nullptr) return;
  std::memset(detail, 0, sizeof *detail);
  copyCut(detail->dae_routine, sizeof detail->dae_routine, routine);
}

void dae_detail_error__INTERNAL__(const char* text, const char* file, const char* version,
                                  long line) {
  if (g_detail == nullptr) return;
  copyCut(g_detail->dae_error_string, sizeof g_detail->dae_error_string, text);
  copyCut(g_detail->dae_filename, sizeof g_detail->dae_filename, baseName(file));
  copyCut(g_detail->dae_fileversion, sizeof g_detail->dae_fileversion, version);
  g_detail->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char* call, int error, const char* file,
                                  const char* version, long line) {
  // Cut at 79 characters, the same as dae_error_string can hold.
  char text[80];
  snprintf(text, sizeof text, "%s failed: %s", call, strerror(error));
  dae_detail_error__INTERNAL__(text, file, version, line);
}

int dae_detail_is_set__INTERNAL__() {
  return g_detail != nullptr && g_detail->dae_fileline != 0;
}

int dae_process_is_the_daemon() {
  // The test for a positive value rules out both 0 (dae_init has not run) and -1 (it failed). A
  // child forked by the daemon has another pid and gets 0.
  return dae_pid__INTERNAL__ > 0 && dae_pid__INTERNAL__ == getpid();
}

int dae_parse_procfiles__INTERNAL__(const std::string& stat, const std::string& status,
                                    dae_procinfo_t* record) {
  // The name lies between the first "(" and the last ")": it may hold
  // blanks and ")" itself, and may be shorter than 15 characters.
  const size_t open_at = stat.find('(');
  const size_t close_at = stat.rfind(')');
  if (open_at == std::string::npos || close_at == std::string::npos || close_at < open_at) {
    dae_detail_errno__INTERNAL__("strrchr", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  // Filled locally and copied out at the end, so the caller's record is unchanged when any part
  // fails to parse.
  dae_procinfo_t r = {};
  // The texts may hold NULs; sscanf reads up to the first one.
  if (sscanf(stat.c_str(), "%ld", &r.pid) != 1) {
    dae_detail_errno__INTERNAL__("sscanf", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  // For "12 (a) b) S 1" open_at is 3 and close_at is 8, which gives the name "a) b" and leaves "S
  // 1" as the rest.
  std::string name = stat.substr(open_at + 1, close_at - open_at - 1);
  copyCut(r.name, sizeof r.name, name.substr(0, 15).c_str());
  char state = 0;
  // Skips the ")" and the blank after it. The size test is needed because substr throws when it
  // starts beyond the end; an empty rest then fails the sscanf below.
  const std::string rest = close_at + 2 <= stat.size() ? stat.substr(close_at + 2) : "";
  // The number matched by %*d, the terminal's foreground process group, is skipped and not
  // counted, so a full match gives 6 and not 7.
  if (sscanf(rest.c_str(), "%c %ld %ld %ld %ld %*d %lu", &state, &r.ppid, &r.pgrp, &r.sid, &r.tty,
             &r.flags) != 6) {
    dae_detail_errno__INTERNAL__("sscanf", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  r.state = (state == 'D' || state == 'R' || state == 'S') ? DAE_S_ACTIVE
            : state == 'T'                                 ? DAE_S_STOPPED
            : state == 'Z'                                 ? DAE_S_ZOMBIE
                                                           : DAE_S_OTHER;
  // The leading newline ties the match to the start of a line. Of the numbers on that line the
  // first, the real user id, is taken.
  const size_t uid_at = status.find("\nUid:");
  if (uid_at == std::string::npos) {
    dae_detail_errno__INTERNAL__("strstr", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  if (sscanf(status.c_str() + uid_at, "\nUid:\t%ld", &r.uid) != 1) {
    dae_detail_errno__INTERNAL__("sscanf", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  *record = r;
  return 1;
}

int dae_getprocs(pid_t pid, dae_procinfo_t* record) {
  KeepErrno keep;
  if (record == nullptr) {
    dae_detail_errno__INTERNAL__("sscanf", EINVAL, kFile, kVersion, __LINE__);
    return -1;
  }
  const std::string dir = g_proc_dir + "/" + std::to_string(pid);
  std::string stat, status;
  if (!readProcFile(dir + "/stat", stat)) return -1;
  if (!readProcFile(dir + "/status", status)) return -1;
  return dae_parse_procfiles__INTERNAL__(stat, status, record);
}

int dae_check_parent__INTERNAL__(int mask, int* kind) {
  KeepErrno keep;
  *kind = DAE_P_UNKNOWN;
  // Only the bits of kinds 0 to 2 are valid, so the mask must lie between 1 and 7.
  if (mask == 0 || (mask & ~7) != 0) {
    dae_detail_error__INTERNAL__("DAE_EM_PINVALID", kFile, kVersion, __LINE__);
    return 2;
  }
  // inetd hands its socket as descriptors 0, 1 and 2.
  bool inetd = true;
  struct sockaddr_in first = {};
  // All three descriptors must be IPv4 sockets with the same local address and port as descriptor
  // 0; the first that differs ends the test.
  for (int fd = 0; fd < 3 && inetd; ++fd) {
    struct sockaddr_storage a = {};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
      // A closed descriptor or one that is no socket is an ordinary answer: the parent is not
      // inetd. Any other error leaves the question open and ends the check with 4.
      if (errno == EBADF || errno == ENOTSOCK) {
        inetd = false;
        break;
      }
      dae_detail_errno__INTERNAL__("getsockname", errno, kFile, kVersion, __LINE__);
      return 4;
    }
    if (a.ss_family != AF_INET) {
      inetd = false;
      break;
    }
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&a);
    if (fd == 0)
      first = *in;
    else if (in->sin_addr.s_addr != first.sin_addr.s_addr || in->sin_port != first.sin_port)
      inetd = false;
  }
  if (inetd) {
    // With mask 4 (DAE_P_OTHER alone) the tested bit 1 << 1 = 2 is missing, so a start by inetd is
    // refused with 3.
    if ((mask & (1 << DAE_P_INETD)) == 0) {
      dae_detail_error__INTERNAL__("DAE_EM_PWRONG_INETD", kFile, kVersion, __LINE__);
      return 3;
    }
    *kind = DAE_P_INETD;
    return 0;
  }
  // The record is read once and then reused, also after the process has got another parent, until
  // dae_forget_parent__INTERNAL__ or dae_set_proc_dir drops it.
  if (!g_parent_read) {
    const pid_t ppid = getppid();
    if (dae_getprocs(ppid, &g_parent) != 1) return 4;
    // Depends on the order of the state values: stopped (3) and active (4) pass, zombie (2) and
    // other (0) do not.
    if (g_parent.state < DAE_S_STOPPED) {
      dae_detail_error__INTERNAL__("DAE_EM_PPROCENTRYSTATE", kFile, kVersion, __LINE__);
      return 4;
    }
    if (g_parent.pid != ppid) {
      dae_detail_error__INTERNAL__("DAE_EM_PPROCENTRYPID", kFile, kVersion, __LINE__);
      return 4;
    }
    g_parent_read = true;
  }
  const dae_procinfo_t& p = g_parent;
  // The name alone does not make a parent the controller: it must also run as root under process 1
  // and lead its own group and session without a terminal. Otherwise it counts as DAE_P_OTHER.
  const bool controller = std::strcmp(p.name, "vexamstr") == 0 && p.uid == 0 && p.ppid == 1 &&
                          p.pgrp == p.pid && p.sid == p.pid && p.tty == 0;
  if (controller) {
    if ((mask & (1 << DAE_P_VEXA)) == 0) {
      dae_detail_error__INTERNAL__("DAE_EM_PWRONG_VEXA", kFile, kVersion, __LINE__);
      return 3;
    }
    *kind = DAE_P_VEXA;
    return 0;
  }
  if ((mask & (1 << DAE_P_OTHER)) == 0) {
    dae_detail_error__INTERNAL__("DAE_EM_PWRONG_OTHER", kFile, kVersion, __LINE__);
    return 3;
  }
  *kind = DAE_P_OTHER;
  return 0;
}

int dae_sem_id__INTERNAL__() {
  return g_sem_id;
}

int dae_exclusive__INTERNAL__(const char* path, char project) {
  KeepErrno keep;
  if (path == nullptr || project == 0) {
    dae_detail_error__INTERNAL__("DAE_EM_EXCLINVALID", kFile, kVersion, __LINE__);
    return 15;
  }
  // Processes that pass the same existing path and project get the same key, and so meet at the
  // same semaphore.
  const key_t key = ftok(path, project);
  if (key == -1) {
    dae_detail_errno__INTERNAL__("ftok", errno, kFile, kVersion, __LINE__);
    return 16;
  }
  // The holder's exit can remove the set between semget and semop, which then fails with EINVAL or
  // EIDRM. The next round makes a new set; after three rounds the call gives up with 16.
  for (int tries = 0; tries < 3; ++tries) {
    const int id = semget(key, 1, IPC_CREAT | 0664);
    if (id < 0) {
      dae_detail_errno__INTERNAL__("semget", errno, kFile, kVersion, __LINE__);
      return 16;
    }
    // Test for 0 and take it in one step; the undo frees it when the
    // holder dies however it dies.
    struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    int rc;
    do {
      rc = semop(id, ops, 2);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      // Stored only once the lock is held, so the exit handler does not remove a set this call
      // failed to take.
      g_sem_id = id;
      if (!g_release_registered) {
        g_release_registered = true;
        atexit(release);
      }
      return 0;
    }
    // The semaphore is not 0, so it is taken. A second call by the holder itself ends here too,
    // since its own first call raised the value to 1.
    if (errno == EAGAIN) {
      dae_detail_error__INTERNAL__("DAE_EM_EXCLBUSY", kFile, kVersion, __LINE__);
      return 17;
    }
    if (errno != EINVAL && errno != EIDRM) break;
    if (tries == 2) break;
  }
  dae_detail_errno__INTERNAL__("semop", errno, kFile, kVersion, __LINE__);
  return 16;
}
