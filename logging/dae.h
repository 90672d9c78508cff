// dae: the daemon-support library of the resource-controller mode. A small
// procedural library: every call returns a small code and fills the
// caller's error detail; errno is the same on return as on entry.
//
// This part holds the error detail, the process scan (dae_getprocs), the
// parent check and the exclusivity lock. The trace logging daemon never
// switches the controller mode on; the library is built and tested alone.
#ifndef QUORL_DAE_H
#define QUORL_DAE_H

#include <sys/types.h>

#include <string>

extern "C" {

typedef int dae_parent_t;

// Kinds of parent, and the accepted-parent mask's bit of each (1 << kind).
enum { DAE_P_VEXA = 0, DAE_P_INETD = 1, DAE_P_OTHER = 2, DAE_P_UNKNOWN = 3 };

struct dae_error_detail_t {
  char dae_routine[20];
  char dae_error_string[80];
  char dae_filename[20];
  char dae_fileversion[10];
  long dae_fileline;
};

// State kinds of a process record.
enum { DAE_S_OTHER = 0, DAE_S_ZOMBIE = 2, DAE_S_STOPPED = 3, DAE_S_ACTIVE = 4 };

struct dae_procinfo_t {
  long pid;
  long ppid;
  long sid;
  long pgrp;
  long uid;
  int state;
  unsigned long flags;
  long tty;
  char name[16];
};

// Fills `record` from the process's stat and status files: 1, or -1 with
// the detail set.
int dae_getprocs(pid_t pid, dae_procinfo_t* record);

// 1 when the calling process is the one that passed dae_init, else 0.
int dae_process_is_the_daemon();

void dae_detail_init__INTERNAL__(dae_error_detail_t* detail, const char* routine);
void dae_detail_error__INTERNAL__(const char* text, const char* file, const char* version,
                                  long line);
void dae_detail_errno__INTERNAL__(const char* call, int error, const char* file,
                                  const char* version, long line);
int dae_detail_is_set__INTERNAL__();

// The parent check: the kind of the parent in *kind and 0, or the code of
// the failure (2 invalid mask, 3 kind not accepted, 4 kind not told).
int dae_check_parent__INTERNAL__(int mask, int* kind);

// The single-instance lock: 0, 15 (no path or project 0), 16 (the lock
// could not be made) or 17 (another process holds it).
int dae_exclusive__INTERNAL__(const char* path, char project);
// The lock's semaphore set, -1 until made.
int dae_sem_id__INTERNAL__();
}

// The record from the texts of a process's stat and status files: 1, or -1
// with the detail set.
int dae_parse_procfiles__INTERNAL__(const std::string& stat, const std::string& status,
                                    dae_procinfo_t* record);

// The folder the process files are read from ("/proc"); tests move it.
void dae_set_proc_dir(const std::string& dir);

#endif
