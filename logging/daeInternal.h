// daeInternal: the state the daemon-support library's parts share: the
// daemon profile that the profile calls fill and dae_init reads.
#ifndef QUORL_DAE_INTERNAL_H
#define QUORL_DAE_INTERNAL_H

#include "dae.h"

// Option flags of a parent kind's option record.
enum : unsigned char {
  DAE_OPT_PSALLOC = 0x01,
  DAE_OPT_LOWPS = 0x02,
  DAE_OPT_LOWPS_FLAG = 0x04,
  DAE_OPT_ZOMBIES = 0x08,
  DAE_OPT_ZOMBIES_RESTART = 0x10,
  DAE_OPT_EXCLUSIVE = 0x20,
  DAE_OPT_KEEP_FILES = 0x40
};

// Communication methods with the controller.
enum { DAE_COMM_SIG = 0, DAE_COMM_MSQ = 1, DAE_COMM_SOCK = 2 };

struct dae_option_t {
  dae_psalloc_t psalloc;
  int psalloc_a;
  int psalloc_b;
  void (*lowps)(bool);
  dae_sig_handler_t zombie;
  const char* excl_path;
  char excl_project;
  unsigned char flags;
};

struct dae_profile_t {
  int parents;
  int comm;
  int normal_sig;
  int forced_sig;
  dae_sig_handler_t sig_stop_normal;
  dae_sig_handler_t sig_stop_forced;
  dae_sig_handler_t cancel;
  int restart;
  void (*req_stop_normal)();
  void (*req_stop_forced)();
  void (*trace_begin)(int);
  void (*trace_end)();
  void (*refresh)();
  void (*long_status)();
  int (*other_req)(short, short, short, void*, int);
  key_t msq_key;
  int msq_type;
  int sock_fd_wanted;
  int* fd_result;
  int sock_block;
  dae_option_t options[3];
};

extern dae_profile_t dae_prof__INTERNAL__;
// 0 until dae_init ran; then the daemon's pid, or -1 after a failure.
extern int dae_pid__INTERNAL__;

// Opens the controller channel chosen in the profile: 0 or 11.
int dae_VEXA_init__INTERNAL__(int* descriptor);
// The parent's record is read again at the next parent check.
void dae_forget_parent__INTERNAL__();
void dae_VEXA_reset__INTERNAL__();
// Sends one reply of at most 474 bytes: the code and object, the request's
// object name (at most `name_max` characters) and a message text.
void dae_VEXA_reply__INTERNAL__(void* handle, short code, short object, const char* object_name,
                                int name_max, const char* message, int continued);
void dae_output_reset__INTERNAL__();

#endif
