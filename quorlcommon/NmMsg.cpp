// NmMsg: fields, equality, destination states, send timer, reply forms,
// the sequence counter, and the trace and dump operations. The transports
// live in NmMsgTransport.cpp, connection set-up in NmMsgConnect.cpp.
#include "NmMsg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "ByteCodec.h"
#include "Clock.h"
#include "NmTrace.h"
#include "QuorlcommonTrace.h"
#include "StdoutLines.h"

// Holds the state of one message: its payload, its place between sending and replying, and the
// time it has waited. A new message is in SEND; msgSent() moves it to the matching sent state and
// may start the timer, and msgReSend() moves it back. The reply methods turn the request itself
// into its answer by changing command and state, while sequence and ids stay. Those that set a new
// payload first call releasePayload(), which also resets transfer progress and timer. All messages
// of the process share the sequence counter under its own mutex; the other fields are used without
// a lock.
int NmMsg::my_sequence = NmMsg::MIN_SEQUENCE;
pthread_mutex_t NmMsg::my_sequence_mutex = PTHREAD_MUTEX_INITIALIZER;

NmMsg::NmMsg() : NmMsg(std::string(), nullptr) {}

// A send_timeout of -1 means that no timer runs, which msgSent() and isMsgTimeout() test for. A
// null trace writer is allowed: traceText() and traceDump() then return at once.
NmMsg::NmMsg(std::string appl_name, NmTrace* pnm_trace)
    : command(CMD_UNDEFINED),
      sub_command(SCMD_UNDEFINED),
      sequence(0),
      source_id(0),
      destination_device_id(0),
      destination_state(SEND),
      payload_bytes(0),
      read_first_time(true),
      already_len_read(0),
      already_len_write(0),
      hdr_buf{},
      msg_state(0),
      num_expected_sub_cmds(0),
      forwarded_to(-1),
      send_timeout(-1),
      send_start(0),
      appl_name(std::move(appl_name)),
      pnm_trace(pnm_trace) {}

// The read and write progress belongs to the old bytes and must not carry over to a new payload.
// Resetting send_timeout lets the next msgSent() start a fresh timer. Command, ids and destination
// state are kept.
void NmMsg::releasePayload() {
  payload.clear();
  read_buf.clear();
  payload_bytes = 0;
  read_first_time = true;
  already_len_read = 0;
  already_len_write = 0;
  send_timeout = -1;
  msg_state = 0;
}

// Payload sizes and first bytes are printed but do not affect the result: two messages with equal
// command, sub-command, sequence and ids are equal whatever they carry.
bool operator==(const NmMsg& a, const NmMsg& b) {
  if (!quorl::stdoutDiscarded()) {
    // One buffer, one write; the first payload bytes go out as raw
    // characters.
    char line[400];
    int n = std::snprintf(line, sizeof line,
                          "cmd: %d:%d sub_cmd: %d:%d seq: %d:%d src: %d:%d dest: %d:%d "
                          "pay-len: %zu:%zu",
                          static_cast<int>(a.command), static_cast<int>(b.command),
                          static_cast<int>(a.sub_command), static_cast<int>(b.sub_command),
                          a.sequence, b.sequence, a.source_id, b.source_id, a.destination_device_id,
                          b.destination_device_id, a.payload.size(), b.payload.size());
    // snprintf returns the length it wanted to write, which can exceed the buffer, so it is cut to
    // the 399 characters that fit.
    size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
    // The addition takes 12 bytes of label and 3 of values, and the newline one more, 16 in all;
    // when they do not fit, the line goes out without it.
    if (!a.payload.empty() && !b.payload.empty() && length + 16 < sizeof line) {
      std::memcpy(line + length, " pay-first: ", 12);
      length += 12;
      line[length++] = a.payload[0];
      line[length++] = ':';
      line[length++] = b.payload[0];
    }
    // May overwrite the terminating NUL, which is not needed because the write below is given the
    // length.
    line[length++] = '\n';
    std::cout.write(line, static_cast<std::streamsize>(length));
  }
  return a.command == b.command && a.sub_command == b.sub_command && a.sequence == b.sequence &&
         a.source_id == b.source_id && a.destination_device_id == b.destination_device_id;
}

// ---- Destination states and timer -------------------------------------------

bool NmMsg::isFirstSend() const {
  // These are the states that msgSent() turns into a sent one. A message put back by msgReSend()
  // is in one of them again and counts as a first send.
  return destination_state == SEND || destination_state == REPLY ||
         destination_state == COM_TIMED_OUT || destination_state == DEV_TIMED_OUT;
}

bool NmMsg::expectReply() const {
  // SENT is included because the request is then still waiting for its answer; asynchronous
  // commands get none, and a message in a reply state is itself the answer.
  return (destination_state == SEND || destination_state == SENT) && command != NM_ASYNC &&
         command != DEV_ASYNC;
}

// Returns true only when this call started the timer; the state moves on regardless.
bool NmMsg::msgSent(long timeout) {
  switch (destination_state) {
    case SEND:
      destination_state = SENT;
      break;
    case REPLY:
      destination_state = REPLIED;
      break;
    case COM_TIMED_OUT:
      destination_state = COM_TIMED_REPLIED;
      break;
    case DEV_TIMED_OUT:
      destination_state = DEV_TIMED_REPLIED;
      break;
    default:
      break;
  }
  // A running timer is kept, so a resend is still measured from the first send. A timeout of 0
  // starts none.
  if (send_timeout != -1 || timeout == 0) return false;
  send_timeout = static_cast<time_t>(timeout);
  send_start = quorl::clock().monotonicMillis();
  return true;
}

// Undoes the state change of msgSent() but leaves the timer running, so repeated tries do not
// extend the time limit. States without a sent form stay as they are.
void NmMsg::msgReSend() {
  switch (destination_state) {
    case SENT:
      destination_state = SEND;
      break;
    case REPLIED:
      destination_state = REPLY;
      break;
    case COM_TIMED_REPLIED:
      destination_state = COM_TIMED_OUT;
      break;
    case DEV_TIMED_REPLIED:
      destination_state = DEV_TIMED_OUT;
      break;
    default:
      break;
  }
}

namespace {

// Whole seconds between two monotonic instants, never negative.
int64_t wholeSecondsBetween(int64_t now_ms, int64_t start_ms) {
  int64_t d = now_ms - start_ms;
  if (d < 0) d = -d;
  // Rounds down: 2999 ms count as 2 seconds, so a timeout of 3 is reached at 3000 ms.
  return d / 1000;
}

}  // namespace

// Neither stops the timer nor changes the state: once the limit is reached, later calls keep
// returning true until the timer is reset.
bool NmMsg::isMsgTimeout() {
  if (send_timeout == -1) return false;
  int64_t now = quorl::clock().monotonicMillis();
  int64_t delta = wholeSecondsBetween(now, send_start);
  if (delta < send_timeout) return false;
  NMMSG_TRACE("now=%lld, start=%lld -> delta=%lld. send_timeout=%lld.",
              static_cast<long long>(now / 1000), static_cast<long long>(send_start / 1000),
              static_cast<long long>(delta), static_cast<long long>(send_timeout));
  return true;
}

bool NmMsg::getMsgSentDelta(time_t& delta) const {
  if (send_timeout == -1) {
    // Without a timer the delta is this fixed number, not a measured time. A false result alone
    // does not tell this case from a timer still within its limit.
    delta = 999;
    return false;
  }
  delta = static_cast<time_t>(wholeSecondsBetween(quorl::clock().monotonicMillis(), send_start));
  return delta >= send_timeout;
}

// ---- Reply forms and forwarding ---------------------------------------------

void NmMsg::msgNmReply(const std::string& buf) {
  command = NM_REPLY;
  destination_state = REPLY;
  // Has to come before the assignment, as it empties the payload; buf must therefore not be this
  // message's own payload.
  releasePayload();
  payload = buf;
  payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::msgNmReplyRc(int rc, const std::string& buf) {
  command = NM_REPLY;
  destination_state = REPLY;
  releasePayload();
  payload.clear();
  quorl::ByteWriter w(&payload);
  // The return code goes ahead of the text, so the payload is not empty even when buf is.
  w.i32(rc);
  w.str(buf);
  payload_bytes = static_cast<int32_t>(payload.size());
}

void NmMsg::msgDevReply(const std::string& buf) {
  command = DEV_REPLY;
  destination_state = REPLY;
  releasePayload();
  // With an empty buf the payload stays as releasePayload() left it, and the size below becomes 0.
  if (!buf.empty()) {
    payload = buf;
    std::cout << "NmMsg::msgDevReply payload-len = " << payload.size() << '\n';
  }
  payload_bytes = static_cast<int32_t>(payload.size());
}

// Unlike msgDevReply(), this keeps the payload, the transfer progress and the timer, so whatever
// the message carries now goes out as the reply.
void NmMsg::msgDevReplyOnly() {
  command = DEV_REPLY;
  destination_state = REPLY;
}

void NmMsg::msgComTimedout() {
  command = NM_REPLY;
  // Counts as a first send; msgSent() later turns it into COM_TIMED_REPLIED. The payload of the
  // request stays in place.
  destination_state = COM_TIMED_OUT;
}

void NmMsg::msgDevTimedout() {
  command = DEV_REPLY;
  destination_state = DEV_TIMED_OUT;
}

void NmMsg::msgNmBusy() {
  command = NM_REPLY;
  // msgSent() and msgReSend() have no case for this state or the two unavailable states below, so
  // it is unchanged by sending.
  destination_state = NM_BUSY;
}

void NmMsg::msgComUnAvailable() {
  command = NM_REPLY;
  destination_state = COM_UNAVAILABLE;
}

void NmMsg::msgDevUnAvailable() {
  command = NM_REPLY;
  destination_state = DEV_UNAVAILABLE;
}

// A src of 0 or less keeps the present source. Command, sequence and payload pass through
// unchanged, and a timer already running goes on, so msgSent() will not start another.
void NmMsg::msgNmForward(int dest, int src) {
  destination_device_id = dest;
  if (src > 0) source_id = src;
  destination_state = SEND;
}

// ---- Sequence counter -------------------------------------------------------

int NmMsg::assignNextSequence() {
  // Going on without the lock could hand the same number to two threads, so a failure ends the
  // process.
  if (pthread_mutex_lock(&my_sequence_mutex) != 0) {
    NMMSG_TRACE("FATAL ERROR: pthread_mutex_lock failed. aborting.");
    abort();
  }
  const int type = static_cast<int>(NM_MSG_SEQ_PLUGIN_TYPE);
  // Checked before use because the type is placed in the top bits of the number. The limits 0, 13
  // and 256 in the text are themselves excluded.
  if (type < 1 || type > 12 || type > 255) {
    NMMSG_TRACE(
        "FATAL ERROR: NM_MSG_SEQ_PLUGIN (=%d) is invalid. NM_MSG_SEQ_PLUGIN must be set to a "
        "valid value between %d and %d, and not to exceed %d.",
        type, 0, 13, 256);
    abort();
  }
  // The type fills the top bits and the counter the rest, so processes with different types do not
  // produce equal numbers. If 8 bits were reserved, type 3 and counter 5 would give 0x03000005.
  // The counter must stay below the type bits.
  const int result =
      static_cast<int>((static_cast<uint32_t>(type) << (32 - PLUGIN_TYPE_RESERVED_BITS)) |
                       static_cast<uint32_t>(my_sequence));
  // Wraps to the minimum, so numbers repeat after a full round. The step is done under the lock,
  // together with the read above.
  my_sequence = my_sequence == MAX_SEQUENCE ? MIN_SEQUENCE : my_sequence + 1;
  if (pthread_mutex_unlock(&my_sequence_mutex) != 0) {
    NMMSG_TRACE("FATAL ERROR: pthread_mutex_unlock failed. aborting.");
    abort();
  }
  return result;
}

// ---- Tracing and dumps ------------------------------------------------------

void NmMsg::traceText(const NmTrace::Site& site, int line, const char* fmt, ...) const {
  if (pnm_trace == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  pnm_trace->vtrace(site, appl_name, line, NMMSG_VERSION, fmt, ap);
  va_end(ap);
}

void NmMsg::traceDump(const NmTrace::Site& site, int line, const char* eye, const void* addr,
                      int len, const char* fmt, ...) const {
  if (pnm_trace == nullptr) return;
  // Formatted once here; the writer takes the text as it stands. The text
  // of a dump has always been held to this buffer.
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = NmTrace::formatText(text, sizeof text, fmt, ap);
  va_end(ap);
  // A formatting error gives an empty text, and a longer text is cut to 2047 characters.
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
  // The view points into the local buffer and is valid only until this method returns.
  std::string_view message(text, length);
  // Nothing to dump (an empty payload): the text entry alone.
  if (len <= 0) {
    pnm_trace->traceText(site, appl_name, line, NMMSG_VERSION, message);
  } else {
    pnm_trace->dumpBytes(site, appl_name, line, NMMSG_VERSION, eye, addr, len, message);
  }
}

void NmMsg::trace() {
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()),
             "cmd=%d, subcmd=%d, seq=0x%x, srcid=%d, dest=%d.", command, sub_command,
             static_cast<unsigned>(sequence), source_id, destination_device_id);
}

void NmMsg::dumpPacket(const std::string& tr_appl_nm) {
  NMMSG_DUMP("", payload.data(), static_cast<int>(payload.size()),
             "%s: cmd=%d, subcmd=%d, seq=0x%x, srcid=%d, dest=%d, state=%d, expect-sub-cmds=%d.",
             tr_appl_nm.c_str(), command, sub_command, static_cast<unsigned>(sequence), source_id,
             destination_device_id, destination_state, num_expected_sub_cmds);
  if (quorl::stdoutDiscarded()) return;  // nothing reads it: not even formatted
  std::string line;
  // Each payload byte becomes two hex digits and a blank, hence three characters per byte;
  // reserving them avoids repeated growth.
  line.reserve(160 + payload.size() * 3);
  char head[320];
  snprintf(head, sizeof head,
           "): cmd=%d, subcmd=%d, seq=%x, srcid=%x, dest=%x, dest-state=%d, "
           "expect-sub-cmds=%d, payload-bytes=%zu",
           command, sub_command, static_cast<unsigned>(sequence), static_cast<unsigned>(source_id),
           static_cast<unsigned>(destination_device_id), destination_state, num_expected_sub_cmds,
           payload.size());
  line += "NmMsg::dumpPacket(";
  line += tr_appl_nm;
  line += head;
  if (!payload.empty()) {
    static const char hex[] = "0123456789abcdef";
    line += ", payload=0x ";
    // The unsigned type matters: a negative char would give a negative index into the digit table.
    // Byte 0xA5 prints as "a5 ".
    for (unsigned char c : payload) {
      line += hex[c >> 4];
      line += hex[c & 0x0F];
      line += ' ';
    }
  }
  std::cout << line << '\n';
}

std::string NmMsg::getCommandStr() const {
  return nmMsgCommandString(command);
}

std::string NmMsg::getSubCommandStr() const {
  return nmMsgSubCommandString(sub_command);
}

std::string NmMsg::getHeaderFieldsStr() const {
  char text[256];
  // Eight hex digits with leading zeros keep the type bits of the sequence in the same columns.
  snprintf(text, sizeof text, "cmd=%d %s scmd=%d %s seq=0x%08X src=%d dest=%d", command,
           nmMsgCommandString(command), sub_command, nmMsgSubCommandString(sub_command),
           static_cast<unsigned>(sequence), source_id, destination_device_id);
  return text;
}

void NmMsg::timeStamp(struct timeval t) {
  if (quorl::stdoutDiscarded()) return;
  time_t secs = t.tv_sec;
  struct tm lt;
  if (localtime_r(&secs, &lt) == nullptr) return;
  // tm_mon counts from 0 and tm_year from 1900. Numbers are not padded, so five past nine and
  // three seconds prints as 9:5:3, and no newline follows.
  std::cout << (lt.tm_mon + 1) << "/" << lt.tm_mday << "/" << (lt.tm_year + 1900) << " "
            << lt.tm_hour << ":" << lt.tm_min << ":" << lt.tm_sec;
}
