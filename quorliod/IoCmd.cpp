// IoCmd: reading and writing one line of the I/O client protocol. See
// IoCmd.h.
#include "IoCmd.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "Clock.h"
#include "OutsideText.h"
#include "QuorliodTimes.h"
#include "QuorliodTrace.h"
#include "Settings.h"

namespace {

const char* const IOCMD_APPL = "IoCmd";

int64_t nowMs() {
  return quorl::clock().monotonicMillis();
}

// Waits for `events` on `fd` until `deadline` (monotonic ms) at the most, in
// short slices so that a replaced clock is read again soon. Null once ready;
// else why not, as the line's trace says it: "time limit" or "poll failed".
const char* waitReady(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - nowMs();
    if (left <= 0) return "time limit";
    struct pollfd p = {fd, events, 0};
    int n =
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left, quorliod_times::IO_POLL_SLICE_MS)));
    if (n > 0) return nullptr;
    if (n < 0 && errno != EINTR) return "poll failed";
  }
}

}  // namespace

IoCmd::IoCmd(const std::string& cmd, int seq) : sequence(seq), command(cmd) {}

bool IoCmd::isRecognised(const std::string& word) {
  static const std::string* const words[] = {
      &CMD_REGISTER_TOPOLOGY,
      &CMD_REGISTER_MANAGEMENT,
      &CMD_REGISTER_EVENT_LOG,
      &CMD_REGISTER_STATISTICS,
      &CMD_DIAGNOSE,
      &CMD_IDENTIFY,
      &CMD_ADMINISTRATE,
      &CMD_POWER,
      &CMD_CHANGE_SM_PRIORTY,
      &CMD_NAME_SW,
      &CMD_INSTALL_SW,
      &CMD_NM,
      &CMD_NM_REFRESH_TOPOLOGY,
      &CMD_NM_REFRESH_MANAGEMENT,
      &CMD_NM_REFRESH_EVENT_LOG,
      &CMD_NM_READ_STATISTICS,
      &CMD_CREATE_SW_PARTITION,
      &CMD_REMOVE_SW_PARTITION,
      &CMD_ASSIGN_SW_PARTITION,
      &CMD_DROP_SW_PARTITION,
      &CMD_SYNCHRONIZE_TIME,
  };
  for (const std::string* w : words) {
    if (*w == word) return true;
  }
  return false;
}

int IoCmd::parseLine(const std::string& line, NmTrace& nm_trace) {
  command.clear();
  location.clear();
  mtms.clear();
  data.clear();
  size_t blank = line.find(' ');
  command = line.substr(0, blank);
  if (blank != std::string::npos) {
    std::string rest = line.substr(blank + 1);
    if (command == CMD_REGISTER_STATISTICS) {
      size_t second = rest.find(' ');
      location = rest.substr(0, second);
      if (second != std::string::npos) mtms = rest.substr(second + 1);
    } else {
      data = rest;
    }
  }
  // A client's text reaches the trace and quorld: a line end in it must not
  // start a line of its own there.
  command = quorl::blankControls(command);
  location = quorl::blankControls(location);
  mtms = quorl::blankControls(mtms);
  data = quorl::blankControls(data);
  IOD_TRACE(IOCMD_APPL, "IoCmd::receive: read size=%d com=%s, loc=%s, mtms=%s, data=%s",
            static_cast<int>(command.size() + 1), command.c_str(), location.c_str(), mtms.c_str(),
            data.c_str());
  if (isRecognised(command)) return 0;
  IOD_TRACE(IOCMD_APPL, "IoCmd::receive: command=%s not recognized", command.c_str());
  return -1;
}

int IoCmd::receive(int socket, NmTrace& nm_trace) {
  int64_t deadline = nowMs() + quorl::settings::scaledMillis(quorliod_times::IO_LINE_LIMIT);
  command.clear();
  location.clear();
  mtms.clear();
  data.clear();
  std::string line;
  bool ended = false;
  const char* why = "time limit";
  while (!ended) {
    if (line.size() >= static_cast<size_t>(MAX_LINE_BYTES)) {
      why = "line too long";
      break;
    }
    if (const char* failed = waitReady(socket, POLLIN, deadline)) {
      why = failed;
      break;
    }
    // One byte at a time: nothing after the NUL is taken from the socket.
    char c;
    ssize_t n = recv(socket, &c, 1, MSG_DONTWAIT);
    if (n == 0) {
      why = "end of stream";
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      why = "read failed";
      break;
    }
    if (c == '\0') {
      ended = true;
    } else {
      line.push_back(c);
    }
  }
  int rc = -1;
  if (ended) {
    rc = parseLine(line, nm_trace);
  } else {
    IOD_TRACE(IOCMD_APPL, "IoCmd::receive: no complete line fd=%d after %zu bytes: %s", socket,
              line.size(), why);
  }
  IOD_TRACE(IOCMD_APPL, "IoCmd::receive client fd=%d seq=%d com=%s rc=%d", socket, sequence,
            command.c_str(), rc);
  return rc;
}

std::string IoCmd::lineBytes(int seq) const {
  // A counter text from a reply ends in the NUL of its C string: only the
  // text before it belongs in the line, or the NUL would end the line early.
  std::string text = data.substr(0, data.find('\0'));
  std::string tail = " " + std::to_string(seq);
  std::string line;
  if (command == CMD_NM_READ_STATISTICS) {
    std::string head = command + " ";
    size_t room = static_cast<size_t>(MAX_LINE_CHARS);
    size_t fixed = head.size() + tail.size();
    if (fixed + text.size() > room) text.resize(room > fixed ? room - fixed : 0);
    line = head + text + tail;
  } else {
    line = command + tail;
  }
  if (line.size() > static_cast<size_t>(MAX_LINE_CHARS)) line.resize(MAX_LINE_CHARS);
  line.push_back('\0');
  return line;
}

int IoCmd::send(int socket, NmTrace& nm_trace) {
  ++sequence;
  std::string line = lineBytes(sequence);
  IOD_TRACE(IOCMD_APPL, "IoCmd::send: socket=%d seq=%d cmd=%s len=%d", socket, sequence,
            line.c_str(), static_cast<int>(line.size()));
  int64_t deadline = nowMs() + quorl::settings::scaledMillis(quorliod_times::IO_LINE_LIMIT);
  size_t done = 0;
  const char* why = nullptr;
  while (done < line.size()) {
    ssize_t n = ::send(socket, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EPIPE, ECONNRESET and the like: the client is gone; waiting cannot help.
      why = "connection failed";
      break;
    }
    if (const char* failed = waitReady(socket, POLLOUT, deadline)) {
      why = failed;
      break;
    }
  }
  if (why == nullptr) return 0;
  IOD_TRACE(IOCMD_APPL, "IoCmd::send: socket=%d wrote %zu of %zu bytes: %s", socket, done,
            line.size(), why);
  // A torn line would be read as the start of the next one, and a client
  // that took nothing within the limit has stopped reading: either way the
  // client is lost, and every later line would cost the limit again.
  shutdown(socket, SHUT_RDWR);
  return 1;
}
