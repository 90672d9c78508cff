// QuorlStub: one request exchange with the central daemon, the rule that
// reads the result code out of the answer, and the decoders of the
// ADMINISTRATE and READ_SW_TIME answers.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ByteCodec.h"
#include "Clock.h"
#include "QuorlStub.h"
#include "QuorlStubTimes.h"
#include "QuorlStubTrace.h"
#include "QuorldRc.h"
#include "Settings.h"
#include "StringTokenizer.h"

namespace {

// Every byte as two lower-case hexadecimal digits and a blank.
std::string dump(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// The 32-bit integer at `offset`; false when the payload ends before it.
bool intAt(const std::string& payload, size_t offset, int32_t& v) {
  quorl::ByteReader r(payload.data(), payload.size());
  return r.seek(std::min(offset, payload.size())) && r.i32(v);
}

// The text that starts at `pos` and ends at the next NUL or the end of the
// payload; `pos` moves past its NUL. False when the payload has ended before
// the text starts.
bool textAt(const std::string& payload, size_t& pos, std::string& text) {
  if (pos >= payload.size()) return false;
  size_t nul = payload.find('\0', pos);
  size_t end = nul == std::string::npos ? payload.size() : nul;
  text = payload.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

// Answers that carry the request's own payload back, with nothing of the
// daemons' in it: quorld's busy and unavailable forms and the time-outs.
bool isUnansweredState(eNmMsgDestinationState st) {
  switch (st) {
    case NM_BUSY:
    case COM_UNAVAILABLE:
    case DEV_UNAVAILABLE:
    case COM_TIMED_OUT:
    case COM_TIMED_REPLIED:
    case DEV_TIMED_OUT:
    case DEV_TIMED_REPLIED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void QuorlStub::runCommand(NmMsg& nm_cmd, bool verbose, int& fail_rc, const std::string& appl_nm,
                           NmTrace& nm_trace, int timeout) {
  auto say = [verbose](const std::string& text) {
    if (verbose) std::printf("%s\n", text.c_str());
  };
  say("QuorlStub::runCommand: start running.");

  NmMsg nm_connect(appl_nm, &nm_trace);
  int io_soc = -1;
  fail_rc = nm_connect.clientConnect(io_soc, QUORL_EIO, true, quorl_stub_times::CONNECT_ATTEMPTS);
  say("QuorlStub::runCommand: nm_connect.clientConnect rc=" + std::to_string(fail_rc));
  if (fail_rc != 0) {
    fail_rc = IO_CONNECTION_FAILED;
    return;
  }
  // The connection stays open until the process ends; quorld forgets the
  // client when it goes.

  int my_source_id = nm_connect.getSourceId();
  nm_cmd.setSourceId(my_source_id);
  int my_seq = nm_cmd.assignNextSequence();
  nm_cmd.setSequence(my_seq);
  say("QuorlStub::runCommand: connected. Current-source-id=" + std::to_string(my_source_id) +
      " send sequence=" + std::to_string(my_seq));

  const std::string send_payload = nm_cmd.getPayload();
  say("QuorlStub::runCommand: nm_cmd.send_payload=0x" + dump(send_payload) + ".");

  fail_rc = nm_cmd.sendMsg(io_soc);
  say("QuorlStub::runCommand: nm_cmd.sendMsg rc=" + std::to_string(fail_rc));
  if (fail_rc != 0) return;

  if (timeout > 0) {
    const int64_t start = quorl::clock().monotonicMillis();
    int64_t wait_ms = quorl::settings::scaledMillis(timeout);
    for (;;) {
      struct pollfd p = {io_soc, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(wait_ms, INT32_MAX)));
      if (rc > 0) break;
      if (rc == 0) {
        STUB_TRACE(appl_nm, "Timeout");
        fail_rc = BAD_RESP_OR_TIMEOUT;
        return;
      }
      int err = errno;
      if (err != EAGAIN && err != EINTR) {
        STUB_TRACE(appl_nm, "Select failed rc=%d", rc);
        fail_rc = IO_RECEIVE_FAILED;
        return;
      }
      // Interrupted: wait again for what is left, in whole seconds of the
      // system's time, at least one.
      double scale = quorl::settings::timeScale();
      int64_t elapsed_ms = quorl::clock().monotonicMillis() - start;
      int elapsed = static_cast<int>(static_cast<double>(elapsed_ms) / 1000.0 / scale);
      int remaining = timeout - elapsed;
      if (remaining < 1) remaining = 1;
      STUB_TRACE(appl_nm, "EAGAIN or EINTR - new timeout=%d", remaining);
      wait_ms = quorl::settings::scaledMillis(remaining);
    }
  }

  // The first message that arrives is the answer: quorld renumbers the
  // requests of I/O clients, so its sequence cannot be compared.
  fail_rc = nm_cmd.receiveMsg(io_soc, timeout);
  say("QuorlStub::runCommand: nm_cmd.receiveMsg rc=" + std::to_string(fail_rc));
  if (fail_rc != 0) {
    fail_rc = IO_RECEIVE_FAILED;
    return;
  }

  std::string rcv_payload = nm_cmd.getPayload();
  say("QuorlStub::runCommand: rcv_payload size=" + std::to_string(rcv_payload.size()) +
      " send_payload size=" + std::to_string(send_payload.size()) + " data=0x" + dump(rcv_payload));

  int32_t rc = 0;
  if (isUnansweredState(nm_cmd.getDestinationState())) {
    // Such an answer is the request coming back; a code read from it would
    // be made up of the request's own bytes.
    rc = BAD_RESP_OR_TIMEOUT;
  } else {
    switch (nm_cmd.getSubCommand()) {
      case IO_SET_PREFIX_LMC:
        if (rcv_payload.size() >= 4) {
          rcv_payload = rcv_payload.substr(rcv_payload.size() - 4);
          say("QuorlStub::runCommand: rcv_payload=" + dump(rcv_payload) + ".");
        }
        if (!intAt(rcv_payload, 0, rc)) rc = IO_RECEIVE_FAILED;
        break;
      case GET_DEVICE_ID:
      case RESET_STATISTICS:
      case READ_STATISTICS:
        if (!intAt(rcv_payload, 0, rc)) rc = IO_RECEIVE_FAILED;
        break;
      default:
        if (rcv_payload.size() > send_payload.size()) {
          rcv_payload = rcv_payload.substr(send_payload.size());
          say("QuorlStub::runCommand: rcv_payload=" + dump(rcv_payload) + ".");
        }
        // An answer too short to hold a code carries none.
        if (!intAt(rcv_payload, 0, rc)) rc = IO_RECEIVE_FAILED;
        break;
    }
  }
  fail_rc = rc;
  say("QuorlStub::runCommand: nm_cmd.payload rc=" + std::to_string(fail_rc));
}

bool QuorlStub::decodeAdminResults(const std::string& payload, std::string& admin_results) {
  // The repeated location code (a text read with the tokenizer), then the
  // state byte, the result code and the port count as raw bytes at their
  // places: a 0x00 or blank inside a number is no delimiter.
  size_t pos = 0;
  std::string skipped;
  if (!textAt(payload, pos, skipped)) return false;
  int32_t count = 0;
  if (!intAt(payload, pos + 1 + 4, count) || count < 0) return false;
  pos += 1 + 4 + 4;
  // Each port brings two texts, so a count beyond what the bytes can hold
  // ends at the first missing text instead of looping on.
  std::vector<std::string> fields;
  for (int64_t i = 0; i < 2 * static_cast<int64_t>(count); ++i) {
    std::string raw;
    if (!textAt(payload, pos, raw)) return false;
    // Port texts are read as the tokenizer reads a field: blanks dropped.
    StringTokenizer tok(raw, '\0');
    fields.push_back(tok.getToken());
  }
  std::string out;
  for (int32_t i = 0; i < count; ++i) out += "\n" + fields[i] + " " + fields[count + i];
  admin_results += out;
  return true;
}

bool QuorlStub::decodeTimes(const std::string& payload, std::string& times) {
  // The repeated location code, the result code, then the switch's and the
  // console's time texts.
  size_t pos = 0;
  std::string skipped;
  if (!textAt(payload, pos, skipped)) return false;
  pos += 4;
  std::string sw_time, trell_time;
  if (!textAt(payload, pos, sw_time) || !textAt(payload, pos, trell_time)) return false;
  times = sw_time + " " + trell_time;
  return true;
}
