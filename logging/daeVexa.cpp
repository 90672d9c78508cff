// daeVexa: the resource controller's request channel of the daemon-support
// library: the method profile calls, the opening of the channel, and the
// reading, dispatch and replies of one request.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ByteCodec.h"
#include "Vexa.h"
#include "dae.h"
#include "daeInternal.h"

namespace {

const char* const kFile = "daeVexa.cpp";
const char* const kVersion = "1.1";

// Request layout (host order), after the controller's 118-byte header.
constexpr int kReqObject = 118;
// The fields follow one another: the name's 30 bytes from 126 end at 156, the least length a
// request must have. Bytes beyond that are data for the other-request handler.
constexpr int kReqAction = 120;
constexpr int kReqParm1 = 122;
constexpr int kReqParm2 = 124;
constexpr int kReqName = 126;
constexpr int kReqNameLen = 30;
constexpr int kReqMin = 156;

// Reply layout.
constexpr int kReplySize = 474;
// Here too the fields join without gaps: 122 + 65 = 187, 187 + 30 = 217 and 217 + 257 = 474, the
// reply's full size.
constexpr int kRepCode = 118;
constexpr int kRepObject = 120;
constexpr int kRepObjText = 122;
constexpr int kRepObjTextLen = 65;
constexpr int kRepObjName = 187;
constexpr int kRepObjNameLen = 30;
constexpr int kRepMessage = 217;
constexpr int kRepMessageLen = 257;
constexpr int kRepBase = 219;

// The one object code that dispatch serves; a request for another is refused.
constexpr short kSubsystem = 17;
constexpr short kDone = 0;
constexpr short kDoneWithErrors = -1;
constexpr short kRefused = -9129;
constexpr short kBadAction = -9087;

// Room before the request for a queue message's type, which is a long here
// (a 32-bit console had 4 bytes); the request itself keeps its full length.
constexpr size_t kTypeRoom = sizeof(long);

int g_vexa_d = -1;
std::vector<char> g_reqbuf;
int g_reqbuf_len = 0;

// Records the error and returns 11, so a caller can leave with `return fail(...)`.
int fail(const char* text, long line) {
  dae_detail_error__INTERNAL__(text, kFile, kVersion, line);
  return 11;
}
// Reads errno itself, so it must be called before another call can change it.
int failErrno(const char* call, long line) {
  dae_detail_errno__INTERNAL__(call, errno, kFile, kVersion, line);
  return 11;
}

// Ends the process at once, for a stop signal the daemon gave no handler.
void exitNow(int) {
  _exit(0);
}

// Leaves `cancel` alone: dae_init_VEXA_sig sets it before calling this, and takeRequestHandlers
// clears it on its own.
void clearRequestHandlers() {
  dae_profile_t& p = dae_prof__INTERNAL__;
  p.req_stop_normal = nullptr;
  p.req_stop_forced = nullptr;
  p.trace_begin = nullptr;
  p.trace_end = nullptr;
  p.refresh = nullptr;
  p.long_status = nullptr;
  p.other_req = nullptr;
}

// Sets up the profile for the queue and socket channels. The signal fields are emptied so that
// nothing from an earlier signal setup stays, and without `h` the request handlers remain null.
// The descriptor is stored as a pointer, not as a value.
void takeRequestHandlers(const dae_req_msq_t* h, int restart, int* descriptor) {
  dae_profile_t& p = dae_prof__INTERNAL__;
  p.normal_sig = 0;
  p.forced_sig = 0;
  p.sig_stop_normal = nullptr;
  p.sig_stop_forced = nullptr;
  p.restart = restart;
  clearRequestHandlers();
  p.cancel = nullptr;
  if (h != nullptr) {
    p.req_stop_normal = h->dae_stop_normal;
    p.req_stop_forced = h->dae_stop_forced;
    p.cancel = h->dae_stop_cancel;
    p.trace_begin = h->dae_trace_begin;
    p.trace_end = h->dae_trace_end;
    p.refresh = h->dae_refresh;
    p.long_status = h->dae_long_status;
    p.other_req = h->dae_other_req;
  }
  p.fd_result = descriptor;
}

int install(int sig, dae_sig_handler_t handler, const sigset_t& mask) {
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_mask = mask;
  // With `restart` set, system calls interrupted by the signal are resumed; otherwise they fail
  // with EINTR.
  act.sa_flags = dae_prof__INTERNAL__.restart ? SA_RESTART : 0;
  if (sigaction(sig, &act, nullptr) != 0) return failErrno("sigaction", __LINE__);
  return 0;
}

// For the queue and socket channels, where SIGTERM is the one signal installed: it runs the cancel
// handler or keeps its default action.
int installTerm() {
  sigset_t mask;
  sigemptyset(&mask);
  dae_sig_handler_t h =
      dae_prof__INTERNAL__.cancel != nullptr ? dae_prof__INTERNAL__.cancel : SIG_DFL;
  return install(SIGTERM, h, mask);
}

// Installs the normal and forced stop signals and then SIGTERM. Where two roles share a signal
// they must share the handler too, because a signal can have just one. For example SIGUSR1 and
// SIGTERM are accepted if the forced handler equals `cancel`.
int openSignals() {
  const dae_profile_t& p = dae_prof__INTERNAL__;
  const int normal = p.normal_sig;
  const int forced = p.forced_sig;
  if (normal > 30 || forced > 30 || normal < 0 || forced < 0)
    return fail("DAE_EM_VEXA_SIG", __LINE__);
  // Both stop signals are blocked while one of these handlers runs, so one stop cannot interrupt
  // the other.
  sigset_t mask;
  sigemptyset(&mask);
  if (normal != 0) sigaddset(&mask, normal);
  if (forced != 0) sigaddset(&mask, forced);
  auto orExit = [](dae_sig_handler_t h) { return h != nullptr ? h : exitNow; };
  // Signal 0 means the role has no signal, so a handler given for it is an error.
  if (normal == 0) {
    if (p.sig_stop_normal != nullptr) return fail("DAE_EM_VEXA_SIG", __LINE__);
  } else if (normal == SIGTERM) {
    if (p.sig_stop_normal != p.cancel) return fail("DAE_EM_VEXA_SIG", __LINE__);
  } else if (normal == forced) {
    // The shared handler is installed once, by the forced branch below.
    if (p.sig_stop_normal != p.sig_stop_forced) return fail("DAE_EM_VEXA_SIG", __LINE__);
  } else if (install(normal, orExit(p.sig_stop_normal), mask) != 0) {
    return 11;
  }
  if (forced == 0) {
    if (p.sig_stop_forced != nullptr) return fail("DAE_EM_VEXA_SIG", __LINE__);
  } else if (forced == SIGTERM) {
    if (p.sig_stop_forced != p.cancel) return fail("DAE_EM_VEXA_SIG", __LINE__);
  } else if (install(forced, orExit(p.sig_stop_forced), mask) != 0) {
    return 11;
  }
  return install(SIGTERM, p.cancel != nullptr ? p.cancel : SIG_DFL, mask);
}

// The last byte is for the NUL that dispatch writes behind a request's data. dae_VEXA_req reads 4
// bytes less than g_reqbuf_len: 156 for the small size, just the fixed part, and up to 1996 when
// an other-request handler can use data.
int allocRequestBuffer() {
  g_reqbuf_len = dae_prof__INTERNAL__.other_req != nullptr ? 2000 : 160;
  try {
    g_reqbuf.assign(kTypeRoom + static_cast<size_t>(g_reqbuf_len) + 1, 0);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return failErrno("malloc", __LINE__);
  }
  return 0;
}

bool privileged() {
  return geteuid() == 0 || getegid() == 0;
}

int openQueue() {
  if (!privileged()) return fail("DAE_EM_VEXA_MSQ_PERM", __LINE__);
  if (allocRequestBuffer() != 0) return 11;
  // Without IPC_CREAT the call finds an existing queue but makes none; a missing queue is an
  // error.
  const int id = msgget(dae_prof__INTERNAL__.msq_key, 0660);
  if (id < 0) return failErrno("msgget", __LINE__);
  g_vexa_d = id;
  return installTerm();
}

// The flags are read first and written back with the new bit, so those already set are kept. `get`
// and `set` must belong together, F_GETFL with F_SETFL or F_GETFD with F_SETFD.
int addFlag(int fd, int get, int set, int bit) {
  if (get != F_GETFL && get != F_GETFD) return fail("DAE_EM_FLAGSET", __LINE__);
  const int flags = fcntl(fd, get);
  if (flags < 0 || fcntl(fd, set, flags | bit) < 0) return failErrno("fcntl", __LINE__);
  return 0;
}

// Moves the socket that the process was given as descriptor 0 to another number and frees 0.
int openSocket() {
  if (!privileged()) return fail("DAE_EM_VEXA_SOCK_PERM", __LINE__);
  if (allocRequestBuffer() != 0) return 11;
  char addr[110];
  socklen_t len = sizeof addr;
  // Fails if descriptor 0 is not a socket; the address itself is not used.
  if (getsockname(0, reinterpret_cast<struct sockaddr*>(addr), &len) != 0)
    return failErrno("getsockname", __LINE__);
  const int wanted = dae_prof__INTERNAL__.sock_fd_wanted;
  if (wanted >= 0 && wanted <= 2) return fail("DAE_EM_VEXA_SOCK_FD", __LINE__);
  // F_DUPFD returns the lowest free number from the given one upwards. If 5 is wanted but in use,
  // the result may be 6, which the check below closes and reports.
  const int fd = fcntl(0, F_DUPFD, wanted < 0 ? 3 : wanted);
  if (fd < 0) return failErrno("fcntl", __LINE__);
  if (wanted >= 0 && fd != wanted) {
    close(fd);
    return fail("DAE_EM_VEXA_SOCK_DUP", __LINE__);
  }
  if (close(0) != 0) return failErrno("close", __LINE__);
  if (!dae_prof__INTERNAL__.sock_block && addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK) != 0) return 11;
  // The channel is closed on exec, so programs the daemon starts do not inherit it.
  if (addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC) != 0) return 11;
  g_vexa_d = fd;
  return installTerm();
}

int16_t field16(const char* request, int length, int offset) {
  int16_t v = 0;
  quorl::ByteReader(request, static_cast<size_t>(length)).i16At(static_cast<size_t>(offset), v);
  return v;
}

// Copies a NUL-ended text into a field, never beyond it, always ended.
void putText(std::vector<uint8_t>& reply, int offset, int width, const char* text, int text_max) {
  if (text == nullptr) return;
  int n = 0;
  while (n < text_max && n < width - 1 && text[n] != 0) ++n;
  std::memcpy(reply.data() + offset, text, static_cast<size_t>(n));
}

}  // namespace

// One reply: zeroed, code and object set, the texts given copied in. The
// message text fits its field with its NUL, so no reply exceeds 474 bytes.
void dae_VEXA_reply__INTERNAL__(void* handle, short code, short object, const char* object_name,
                                int name_max, const char* message, int continued) {
  // The zeroed buffer also gives the header and the object text, which get no value here, their
  // zeros.
  std::vector<uint8_t> r(kReplySize, 0);
  quorl::ByteWriter w(&r);
  w.patchU16(kRepCode, static_cast<uint16_t>(code));
  w.patchU16(kRepObject, static_cast<uint16_t>(object));
  putText(r, kRepObjText, kRepObjTextLen, nullptr, 0);
  putText(r, kRepObjName, kRepObjNameLen, object_name, name_max);
  // The sent part ends at the message's NUL: 255 characters reach the 474th
  // byte, one more would pass it.
  const int message_max = kReplySize - kRepBase;
  putText(r, kRepMessage, kRepMessageLen, message, message_max);
  const int message_len =
      static_cast<int>(strnlen(reinterpret_cast<char*>(r.data()) + kRepMessage, message_max));
  (void)vexasrpy(handle, reinterpret_cast<char*>(r.data()), kRepBase + message_len, continued);
}

void dae_init_VEXA_sig(int normal, int forced, const dae_req_sig_t* handlers, int restart) {
  // Once dae_pid__INTERNAL__ is set the init calls do nothing, so the channel has to be chosen
  // before that.
  if (dae_pid__INTERNAL__ != 0) return;
  dae_profile_t& p = dae_prof__INTERNAL__;
  p.comm = DAE_COMM_SIG;
  p.normal_sig = normal;
  p.forced_sig = forced;
  p.sig_stop_normal = handlers != nullptr ? handlers->dae_stop_normal : nullptr;
  p.sig_stop_forced = handlers != nullptr ? handlers->dae_stop_forced : nullptr;
  p.cancel = handlers != nullptr ? handlers->dae_stop_cancel : nullptr;
  p.restart = restart;
  clearRequestHandlers();
  p.msq_key = 0;
  p.msq_type = 0;
  p.sock_fd_wanted = 0;
  p.fd_result = nullptr;
}

void dae_init_VEXA_msq(int* descriptor, key_t key, int type, const dae_req_msq_t* handlers,
                       int restart) {
  if (dae_pid__INTERNAL__ != 0) return;
  takeRequestHandlers(handlers, restart, descriptor);
  dae_profile_t& p = dae_prof__INTERNAL__;
  p.comm = DAE_COMM_MSQ;
  p.msq_key = key;
  p.msq_type = type;
  p.sock_fd_wanted = 0;
}

void dae_init_VEXA_sock(int* descriptor, const dae_req_sock_t* handlers, int restart) {
  if (dae_pid__INTERNAL__ != 0) return;
  takeRequestHandlers(handlers, restart, descriptor);
  dae_profile_t& p = dae_prof__INTERNAL__;
  p.comm = DAE_COMM_SOCK;
  p.msq_key = 0;
  p.msq_type = 0;
  // The caller's value is read now as the wanted number; a negative value, or no pointer, accepts
  // a free one from 3 upwards.
  p.sock_fd_wanted = descriptor != nullptr ? *descriptor : -1;
}

void dae_init_VEXA_sock_block() {
  if (dae_pid__INTERNAL__ != 0) return;
  dae_prof__INTERNAL__.sock_block = 1;
}

int dae_VEXA_init__INTERNAL__(int* descriptor) {
  g_vexa_d = -1;
  int rc;
  switch (dae_prof__INTERNAL__.comm) {
    case DAE_COMM_SIG:
      rc = openSignals();
      break;
    case DAE_COMM_MSQ:
      rc = openQueue();
      break;
    case DAE_COMM_SOCK:
      rc = openSocket();
      break;
    default:
      rc = fail("DAE_EM_VEXA_COMM", __LINE__);
  }
  // Written before the result is tested. In signal mode no descriptor exists, so the caller gets
  // -1.
  if (descriptor != nullptr) *descriptor = g_vexa_d;
  if (rc != 0) return 11;
  return dae_output_init__INTERNAL__();
}

int dae_VEXA_channel__INTERNAL__() {
  return g_vexa_d;
}

void dae_VEXA_reset__INTERNAL__() {
  g_vexa_d = -1;
  g_reqbuf.clear();
  g_reqbuf_len = 0;
}

// Reads one request and has it served, leaving errno as it was. In signal mode no buffer is
// allocated, so the length test returns at once; that test also keeps `g_reqbuf_len - 4` from
// going negative.
void dae_VEXA_req() {
  const int saved = errno;
  // A handler's failure during a request does not reach a caller's detail.
  dae_detail_init__INTERNAL__(nullptr, "dae_VEXA_req");
  if (!dae_process_is_the_daemon() || g_reqbuf_len < 4) {
    errno = saved;
    return;
  }
  char* request = g_reqbuf.data() + kTypeRoom;
  const size_t room = static_cast<size_t>(g_reqbuf_len - 4);
  ssize_t got = -1;
  if (dae_prof__INTERNAL__.comm == DAE_COMM_SOCK) {
    char from[110];
    socklen_t from_len = sizeof from;
    got = recvfrom(g_vexa_d, request, room, 0, reinterpret_cast<struct sockaddr*>(from), &from_len);
  } else if (dae_prof__INTERNAL__.comm == DAE_COMM_MSQ) {
    // msgrcv puts the message type in front, so the body lands at `request`, where the socket path
    // reads too. It does not wait for a message, and a longer one is cut to the room.
    got = msgrcv(g_vexa_d, g_reqbuf.data(), room, dae_prof__INTERNAL__.msq_type,
                 IPC_NOWAIT | MSG_NOERROR);
  }
  // A failed read (-1) and a request too short for the fixed fields are both dropped without a
  // reply.
  if (got >= kReqMin) dae_VEXA_dispatch__INTERNAL__(request, static_cast<int>(got));
  errno = saved;
}

// Checks one request and answers it. The buffer must have a writable byte at `request[length]`,
// because data behind the fixed part is ended with a NUL there. `data` points into that buffer, so
// a handler that wants to keep it must copy it.
void dae_VEXA_dispatch__INTERNAL__(char* request, int length) {
  if (request == nullptr || length < kReqMin) return;
  const dae_profile_t& p = dae_prof__INTERNAL__;
  void* handle = vexarrqs(request);
  void* data = nullptr;
  int data_len = 0;
  if (length > kReqMin) {
    data = request + kReqMin;
    data_len = length - kReqMin;
    request[length] = 0;
  }
  const short object = field16(request, length, kReqObject);
  const short action = field16(request, length, kReqAction);
  const short parm1 = field16(request, length, kReqParm1);
  const short parm2 = field16(request, length, kReqParm2);
  const char* name = request + kReqName;
  // The final reply: it repeats the request's name and passes 0 for `continued`, where partial
  // replies pass 1 or 2.
  auto answer = [&](short code, short obj, const char* message) {
    dae_VEXA_reply__INTERNAL__(handle, code, obj, name, kReqNameLen, message, 0);
  };
  // Runs a handler with the output streams open; the final reply carries
  // the error lines it wrote.
  auto served = [&](bool with_status, auto&& call) {
    // Closing comes before the answer because it sends the waiting status and inform lines, which
    // must precede the final reply, and yields the error text.
    dae_output_open__INTERNAL__(handle, with_status ? 1 : 0);
    call();
    char* errors = nullptr;
    dae_output_close__INTERNAL__(&errors);
    answer(errors != nullptr ? kDoneWithErrors : kDone, kSubsystem, errors);
  };
  // The checks run in a fixed order that decides the code: action 0 is refused with -9129 for
  // every object, and action 3 gets -9087 even if the object is wrong as well.
  if (action == 0) {
    answer(kRefused, object, nullptr);
    return;
  }
  const bool known = action == 1 || action == 2 || action == 4 || action == 5 || action >= 256;
  if (!known) {
    answer(kBadAction, object, nullptr);
    return;
  }
  if (object != kSubsystem) {
    answer(kRefused, object, nullptr);
    return;
  }
  switch (action) {
    case 1:
      // 0 asks for a normal stop, 1 for a forced one. The output streams are not opened here, so a
      // stop handler's inform and error calls return -1.
      if (parm1 != 0 && parm1 != 1) {
        answer(kBadAction, kSubsystem, nullptr);
        return;
      }
      // The reply goes first: the handler may end the process.
      answer(kDone, kSubsystem, nullptr);
      if (parm1 == 0) {
        if (p.req_stop_normal != nullptr) p.req_stop_normal();
      } else {
        // A forced stop ends the process even without a handler, while a normal stop without one
        // does nothing after the reply.
        if (p.req_stop_forced == nullptr) _exit(0);
        p.req_stop_forced();
      }
      return;
    case 4:
      if (parm2 != 0 && parm2 != 1) {
        answer(kBadAction, kSubsystem, nullptr);
        return;
      }
      // `parm2` chooses between starting (1) and ending (0) the trace; for a start, `parm1` 1 is
      // passed on as 1 and other values as 0.
      if (parm2 == 1 && p.trace_begin != nullptr)
        served(false, [&] { p.trace_begin(parm1 == 1 ? 1 : 0); });
      else if (parm2 == 0 && p.trace_end != nullptr)
        served(false, [&] { p.trace_end(); });
      else
        answer(kRefused, kSubsystem, nullptr);
      return;
    case 2:
      if (parm1 == 1 && p.long_status != nullptr)
        served(true, [&] { p.long_status(); });
      else
        answer(kRefused, kSubsystem, nullptr);
      return;
    case 5:
      if (p.refresh != nullptr)
        served(false, [&] { p.refresh(); });
      else
        answer(kRefused, kSubsystem, nullptr);
      return;
    default: {
      if (p.other_req == nullptr) {
        answer(kRefused, kSubsystem, nullptr);
        return;
      }
      // Opened and closed by hand rather than through `served`, because the handler's result
      // decides the answer: a non-zero result is refused and its error lines are dropped, though
      // inform lines have already gone out.
      dae_output_open__INTERNAL__(handle, 0);
      const int rc = p.other_req(action, parm1, parm2, data, data_len);
      char* errors = nullptr;
      dae_output_close__INTERNAL__(&errors);
      if (rc != 0)
        answer(kRefused, kSubsystem, nullptr);
      else
        answer(errors != nullptr ? kDoneWithErrors : kDone, kSubsystem, errors);
      return;
    }
  }
}
