// dae: the daemon-support library of the resource-controller mode. A small
// procedural library: every call returns a small code and fills the
// caller's error detail; errno is the same on return as on entry.
//
// Profile calls (dae_init_*) choose options before dae_init, which turns the
// process into a daemon; the controller channel (dae_init_VEXA_*,
// dae_VEXA_req) carries the resource controller's requests, and the output
// streams (dae_status_*, dae_inform_*, dae_error_*) turn a handler's text
// into replies. The trace logging daemon switches the controller mode on
// only in its test build.
#ifndef QUORL_DAE_H
#define QUORL_DAE_H

#include <sys/types.h>

#include <cstdarg>
#include <string>

extern "C" {

typedef void (*dae_sig_handler_t)(int);

// Handlers of the signal method.
struct dae_req_sig_t {
  dae_sig_handler_t dae_stop_normal;
  dae_sig_handler_t dae_stop_forced;
  dae_sig_handler_t dae_stop_cancel;
};

// Handlers of the message-queue and socket methods.
struct dae_req_msq_t {
  void (*dae_stop_normal)();
  void (*dae_stop_forced)();
  void (*dae_stop_cancel)(int);
  void (*dae_trace_begin)(int);
  void (*dae_trace_end)();
  void (*dae_refresh)();
  void (*dae_long_status)();
  int (*dae_other_req)(short action, short parm1, short parm2, void* data, int length);
};
typedef dae_req_msq_t dae_req_sock_t;

typedef enum {
  DAE_A_DONT_CARE = 0,
  DAE_A_LATE_TRY = 1,
  DAE_A_EARLY_TRY = 2,
  DAE_A_LATE = 3,
  DAE_A_EARLY = 4,
  DAE_A_INVALID = 5
} dae_psalloc_t;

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

// Profile calls: each takes effect only before dae_init. `mask` names the
// parent kinds (1 << kind) the option applies to.
void dae_init_psalloc(int mask, dae_psalloc_t mode, int extra_a, int extra_b);
void dae_init_lowps(int mask, void (*handler)(bool), int flag);
void dae_init_prevent_zombies(int mask, int restart);
void dae_init_exclusive(int mask, const char* path, char project);
void dae_init_keep_files_open(int mask);
void dae_init_term_sig(dae_sig_handler_t handler, int restart);
void dae_init_VEXA_sig(int normal, int forced, const dae_req_sig_t* handlers, int restart);
void dae_init_VEXA_msq(int* descriptor, key_t key, int type, const dae_req_msq_t* handlers,
                       int restart);
void dae_init_VEXA_sock(int* descriptor, const dae_req_sock_t* handlers, int restart);
void dae_init_VEXA_sock_block();

// Turns the process into a daemon: 0, or the code of the failed step with
// the detail set. *parents holds the accepted mask on entry and the found
// kind's bit on success (0 on failure).
int dae_init(dae_parent_t* parents, dae_error_detail_t* detail);

void dae_pause_for_debugger();

// Reads and handles at most one request of the controller.
void dae_VEXA_req();
// The channel: the queue id or socket, -1 for the signal method.
int dae_VEXA_channel__INTERNAL__();

// The output streams: the length of the text written, or -1.
int dae_status_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dae_status_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int dae_status_puts(const char* text);
int dae_status_flush();
int dae_margin_printf(int column, const char* format, ...) __attribute__((format(printf, 2, 3)));
int dae_margin_vprintf(int column, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
int dae_margin_puts(int column, const char* text);
int dae_inform_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dae_inform_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int dae_inform_puts(const char* text);
int dae_inform_flush();
int dae_error_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dae_error_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int dae_error_puts(const char* text);
int dae_status_short();
// The subsystem name in storage the caller frees, or null.
char* dae_subsysname();

int dae_output_init__INTERNAL__();
void dae_output_open__INTERNAL__(void* handle, int with_status);
void dae_output_close__INTERNAL__(char** error_text);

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

// Handles one request already read (the controller header first, `length`
// bytes in all): what dae_VEXA_req does after its read. The buffer needs one
// byte of room after the request.
void dae_VEXA_dispatch__INTERNAL__(char* request, int length);

// Back to the state before any profile call or dae_init, for tests that
// run several start-ups in one process.
void dae_reset_for_test__INTERNAL__();

#endif
